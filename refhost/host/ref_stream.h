#pragma once
// The host's attribute stream: typed values in written order and a read cursor.
//
// Reads that do not match what was written are survivable, never undefined:
// - a read past the last value writes 0 (0.0f) and leaves the cursor at the end;
// - a read of the other type converts the value (int to float by rounding,
//   float to int by truncation toward zero, saturated, NaN giving 0).
// Both are also recorded as violations, so a test of a well-behaved run can
// insist on none. Writes append and leave the cursor alone; every find of the
// stream starts its reads at the first value again.
#include <cstddef>

#include "host/attribute_stream.h"
#include "refhost/host/counted_object.h"
#include "refhost/host/scene_data.h"

namespace bendwise {

class ref_stream final : public counted_object<attribute_stream> {
 public:
  ref_stream(host_context& context, stream_data data);

  void put_float(float value, std::int32_t reserved) override;
  void put_int(std::int32_t value, std::int32_t reserved) override;
  void rewind(std::int32_t reserved) override;
  void take_float(float* out, std::int32_t reserved) override;
  void take_int(std::int32_t* out, std::int32_t reserved) override;
  void put_label(const char* label, std::int32_t reserved) override;

  // Host side (not logged): the key, identifiers, label and values.
  const stream_data& data() const { return data_; }
  // Returns the index of the next value read.
  std::size_t cursor() const { return cursor_; }
  // Moves the cursor to the first value without a logged call (a new find).
  void reset_cursor() { cursor_ = 0; }

 private:
  stream_data data_;
  std::size_t cursor_ = 0;
};

}  // namespace bendwise
