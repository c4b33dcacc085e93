#pragma once
// A shape of the scene (counted when held, borrowed when listed).
#include <stdint.h>

#include "host/attribute_stream.h"
#include "host/host_line.h"
#include "host/mat4f.h"
#include "host/unknown_interface.h"
#include "host/uuid_value.h"

namespace bendwise {

// get_kind of a line object and of a part.
inline constexpr int32_t shape_kind_part = 2;
inline constexpr int32_t shape_kind_line = 4;

class shape_class : public unknown_interface {
 public:
  // Returns the shape's kind: 4 for a line object, 2 for a part.
  virtual int32_t get_kind(int32_t reserved) = 0;
  // Returns the shape's line data, borrowed; null when the shape is not a line.
  virtual host_line* get_line(int32_t reserved) = 0;
  // Returns the stream stored under key, counted (the caller releases it); null when none.
  virtual attribute_stream* find_attribute_stream(const uuid_value& key, int32_t reserved) = 0;
  // Returns a new empty stream under key, counted; it replaces any earlier one
  // and later finds return it. a, b and c are further identifiers the host keeps.
  virtual attribute_stream* create_attribute_stream(const uuid_value& key, const uuid_value& a, const uuid_value& b,
                                                    const uuid_value& c, int32_t reserved) = 0;
  // Makes m the shape's transformation.
  virtual void put_shape_matrix(const mat4f& m, int32_t reserved) = 0;
};

// A shape of kind 2. Only its dynamic type matters to the plug-in.
class part_class : public shape_class {
 public:
  // Returns the number of shapes the part groups.
  virtual int32_t get_member_count(int32_t reserved) = 0;
};

}  // namespace bendwise
