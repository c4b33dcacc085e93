#pragma once
// Typed values that the host keeps with a shape under a key (counted).
#include <stdint.h>

#include "host/unknown_interface.h"

namespace bendwise {

class attribute_stream : public unknown_interface {
 public:
  // Appends a 32-bit float; nothing is returned.
  virtual void put_float(float value, int32_t reserved) = 0;
  // Appends a 32-bit signed integer; nothing is returned.
  virtual void put_int(int32_t value, int32_t reserved) = 0;
  // Moves the read cursor back to the first value.
  virtual void rewind(int32_t reserved) = 0;
  // Reads the next value as a float into *out (values come back in written order).
  virtual void take_float(float* out, int32_t reserved) = 0;
  // Reads the next value as an integer into *out.
  virtual void take_int(int32_t* out, int32_t reserved) = 0;
  // Sets the stream's label; the text is copied.
  virtual void put_label(const char* label, int32_t reserved) = 0;
};

}  // namespace bendwise
