#pragma once
// The line-object data of a shape: points, handles, matrices (borrowed).
#include <stdint.h>

#include "host/mat4f.h"
#include "host/vec3f.h"

namespace bendwise {

class host_line {
 public:
  // Returns the number of points.
  virtual int32_t get_point_count(int32_t reserved) = 0;
  // Returns the stored position of point index.
  virtual vec3f get_point(int32_t index, int32_t reserved) = 0;
  // Returns the line's global transformation (its shape matrix times its parent's global matrix).
  virtual mat4f global_matrix(int32_t reserved) = 0;
  // Returns the line's own transformation.
  virtual mat4f shape_matrix(int32_t reserved) = 0;
  // Sets point index's in-handle to an absolute position.
  virtual void put_in_handle(int32_t index, const vec3f& position, int32_t reserved) = 0;
  // Sets point index's out-handle to an absolute position.
  virtual void put_out_handle(int32_t index, const vec3f& position, int32_t reserved) = 0;
  // Sets point index's handle flag.
  virtual void put_handle_flag(int32_t index, bool on, int32_t reserved) = 0;

 protected:
  ~host_line() = default;
};

}  // namespace bendwise
