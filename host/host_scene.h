#pragma once
// The document the command runs on (borrowed).
#include <stdint.h>

#include "host/mat4f.h"
#include "host/shape_class.h"
#include "host/text_resource.h"
#include "host/vec3f.h"

namespace bendwise {

class host_scene {
 public:
  // Returns the number of active shapes, first one first; when out is not
  // null, also writes that many borrowed pointers into it.
  virtual int32_t collect_active_shapes(shape_class** out, int32_t reserved) = 0;
  // Returns the scene transformation.
  virtual mat4f scene_matrix(int32_t reserved) = 0;
  // Returns the plug-in module's text resource called name, counted; null when absent.
  virtual text_resource* get_text_resource(const char* name, int32_t reserved) = 0;
  // Opens the bracket within which new shapes are created.
  virtual void open_creation(int32_t reserved) = 0;
  // Closes the creation bracket.
  virtual void close_creation(int32_t reserved) = 0;
  // Starts a new line object with that name (copied); options is 0.
  virtual void start_line_shape(const char* name, int32_t options, int32_t reserved) = 0;
  // Appends a point to the line being built; a to d are 0.
  virtual void add_line_point(const vec3f& position, int32_t a, int32_t b, int32_t c, int32_t d,
                              int32_t reserved) = 0;
  // Finishes the line being built; it becomes the current and active shape.
  virtual void finish_line_shape(int32_t reserved) = 0;
  // Returns the current shape, borrowed; null when there is none.
  virtual shape_class* current_shape(int32_t reserved) = 0;
  // Returns the current shape, counted (the caller releases it); null when there is none.
  virtual shape_class* hold_current_shape(int32_t reserved) = 0;

 protected:
  ~host_scene() = default;
};

}  // namespace bendwise
