#pragma once
// A scene as plain data: what the scene document holds, what the file readers
// produce, and what ref_scene is loaded from and described as.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/mat4f.h"
#include "host/uuid_value.h"
#include "host/vec3f.h"
#include "refhost/host/matrix_math.h"

namespace bendwise {

struct line_point {
  vec3f position{};
  std::optional<vec3f> in_handle;
  std::optional<vec3f> out_handle;
  bool handle_flag = false;
};

// A stream value keeps the type it was written with.
using stream_value = std::variant<float, std::int32_t>;

struct stream_data {
  uuid_value key{};
  // The three further identifiers given at creation.
  uuid_value a = host_base_uuid, b = host_base_uuid, c = host_base_uuid;
  std::string label;
  std::vector<stream_value> values;
};

struct shape_data {
  std::string name;
  std::int32_t kind = 4;
  mat4f shape_matrix = identity_matrix();
  mat4f parent_matrix = identity_matrix();
  std::vector<line_point> points;  // line objects only
  std::int32_t member_count = 0;   // parts only
  std::vector<stream_data> streams;
};

struct scene_data {
  mat4f scene_matrix = identity_matrix();
  std::vector<std::int32_t> active;  // indices into shapes, first one first
  std::vector<shape_data> shapes;
};

// Returns a line shape of these points, without handles, identity matrices.
shape_data make_line_data(std::string name, const std::vector<vec3f>& points);

}  // namespace bendwise
