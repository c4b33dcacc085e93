#pragma once
// The stand-in document: shapes, the active shapes (first one first), the scene
// matrix, the creation bracket and the current shape.
//
// A finished line is appended as the last shape, becomes the current shape and
// the only active one. It is created as a sibling of the first active shape
// (it shares that shape's parent matrix; identity when nothing is active) with
// the identity as its own matrix. The scene borrows its host, which must
// outlive it; every object it hands out lives until the scene is destroyed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_scene.h"
#include "refhost/host/ref_shape.h"
#include "refhost/host/scene_data.h"

namespace bendwise {

class ref_host;

class ref_scene final : public host_scene {
 public:
  explicit ref_scene(ref_host& host);
  ref_scene(ref_host& host, const scene_data& data);
  // The same, taking the shapes' data over (a large line is not copied).
  ref_scene(ref_host& host, scene_data&& data);
  ref_scene(const ref_scene&) = delete;
  ref_scene& operator=(const ref_scene&) = delete;
  ~ref_scene();

  std::int32_t collect_active_shapes(shape_class** out, std::int32_t reserved) override;
  mat4f scene_matrix(std::int32_t reserved) override;
  text_resource* get_text_resource(const char* name, std::int32_t reserved) override;
  void open_creation(std::int32_t reserved) override;
  void close_creation(std::int32_t reserved) override;
  void start_line_shape(const char* name, std::int32_t options, std::int32_t reserved) override;
  void add_line_point(const vec3f& position, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                      std::int32_t reserved) override;
  void finish_line_shape(std::int32_t reserved) override;
  shape_class* current_shape(std::int32_t reserved) override;
  shape_class* hold_current_shape(std::int32_t reserved) override;

  // Host side (not logged). Adding a shape does not make it active.
  ref_shape& add_shape(shape_data data);
  ref_line_shape& add_line(std::string name, const std::vector<vec3f>& points);
  std::size_t shape_count() const { return shapes_.size(); }
  ref_shape& shape(std::size_t index) const { return *shapes_.at(index); }
  // Returns the index of s in the scene, or shape_count() when it is not ours.
  std::size_t index_of(const ref_shape& s) const;
  // Makes these shapes active, first one first; the first becomes current (null when empty).
  void set_active(const std::vector<ref_shape*>& shapes);
  const std::vector<ref_shape*>& active() const { return active_; }
  ref_shape* current() const { return current_; }
  void set_scene_matrix(const mat4f& m) { scene_matrix_ = m; }
  const mat4f& scene_matrix() const { return scene_matrix_; }
  // Returns how many brackets are open now (0 after a balanced run).
  int creation_depth() const { return creation_depth_; }
  // Returns true while a line is being built (between start and finish).
  bool building_line() const { return building_.has_value(); }
  // Returns the scene as plain data: shapes in order, active as indices.
  scene_data describe() const;
  ref_host& host() const { return host_; }

 private:
  // Logs a scene operation, its arguments made by args() (call_log::call_lazily).
  template <class Args>
  void log_call(const char* operation, Args args);

  ref_host& host_;
  std::vector<std::unique_ptr<ref_shape>> shapes_;
  std::vector<ref_shape*> active_;
  ref_shape* current_ = nullptr;
  mat4f scene_matrix_ = identity_matrix();
  int creation_depth_ = 0;
  std::optional<shape_data> building_;
};

}  // namespace bendwise
