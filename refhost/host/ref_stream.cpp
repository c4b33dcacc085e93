/*
 * Stores a stream's values in the order they are put and reads them back through one cursor shared
 * by float and int reads. Puts only append, so a value written midway through reading is met
 * later. A read within range uses up one value even when its type differs, so a mismatch does not
 * shift the reads after it. Bad reads carry on with a converted value or 0 and are recorded in the
 * host context.
 */
#include "refhost/host/ref_stream.h"

#include <cmath>
#include <limits>

namespace bendwise {

ref_stream::ref_stream(host_context& context, stream_data data)
    : counted_object(context, "attribute_stream", "stream"), data_(std::move(data)) {}

void ref_stream::put_float(float value, std::int32_t reserved) {
  log_call("put_float", [&] { return log_args(value, reserved); });
  data_.values.emplace_back(value);
}

void ref_stream::put_int(std::int32_t value, std::int32_t reserved) {
  log_call("put_int", [&] { return log_args(value, reserved); });
  data_.values.emplace_back(value);
}

void ref_stream::rewind(std::int32_t reserved) {
  log_call("rewind", [&] { return log_args(reserved); });
  cursor_ = 0;
}

void ref_stream::take_float(float* out, std::int32_t reserved) {
  log_call("take_float", [&] { return log_pointer(out) + ", " + log_arg(reserved); });
  float v = 0.0f;
  if (cursor_ >= data_.values.size()) {
    context_.violation(label() + ": take_float past the last value (" + std::to_string(data_.values.size()) +
                       " values)");
  } else {
    const stream_value& sv = data_.values[cursor_++];
    if (const float* f = std::get_if<float>(&sv)) {
      v = *f;
    } else {
      v = static_cast<float>(std::get<std::int32_t>(sv));
      context_.violation(label() + ": take_float read an int value");
    }
  }
  // The cursor has already moved by now, so a null out still uses up a value.
  if (out) *out = v;
  else context_.violation(label() + ": take_float with a null out");
}

void ref_stream::take_int(std::int32_t* out, std::int32_t reserved) {
  log_call("take_int", [&] { return log_pointer(out) + ", " + log_arg(reserved); });
  std::int32_t v = 0;
  if (cursor_ >= data_.values.size()) {
    context_.violation(label() + ": take_int past the last value (" + std::to_string(data_.values.size()) +
                       " values)");
  } else {
    const stream_value& sv = data_.values[cursor_++];
    if (const std::int32_t* i = std::get_if<std::int32_t>(&sv)) {
      v = *i;
    } else {
      // Casting a float outside the int32 range is undefined in C++, hence the tests first. The
      // upper bound is 2^31, which a float holds exactly, unlike 2147483647; -2^31 itself fits and
      // is cast. So 3e9 gives 2147483647 and -2.9 gives -2.
      const float f = std::get<float>(sv);
      if (std::isnan(f)) v = 0;
      else if (f >= 2147483648.0f) v = std::numeric_limits<std::int32_t>::max();
      else if (f < -2147483648.0f) v = std::numeric_limits<std::int32_t>::min();
      else v = static_cast<std::int32_t>(f);
      context_.violation(label() + ": take_int read a float value");
    }
  }
  if (out) *out = v;
  else context_.violation(label() + ": take_int with a null out");
}

void ref_stream::put_label(const char* label_text, std::int32_t reserved) {
  log_call("put_label", [&] { return log_text(label_text) + ", " + log_arg(reserved); });
  // Assigning a null pointer to a std::string is undefined, so null empties the label instead.
  if (!label_text) {
    context_.violation(label() + ": put_label with a null text");
    data_.label.clear();
    return;
  }
  data_.label = label_text;
}

}  // namespace bendwise
