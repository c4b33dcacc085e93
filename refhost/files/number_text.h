#pragma once
// Decimal text of 32-bit floats: strict parsing for the file readers and the
// shortest text that reads back to the same bits for the writer.
#include <string>
#include <string_view>

namespace bendwise {

enum class float_parse { ok, not_a_number, not_finite, out_of_range };

// Parses the whole token (an optional sign, digits, a point, an exponent) to
// the nearest float. A value too small for a float becomes a zero of its sign;
// one too large is out_of_range; inf and nan are not_finite.
float_parse parse_float(std::string_view token, float* out);
// Returns a text for the reason, e.g. "'1.5x' is not a number".
std::string describe_float_error(float_parse result, std::string_view token);
// Returns the shortest decimal text that reads back to the same bits; it is a
// valid JSON number ("-0.0" for negative zero, so a JSON reader keeps the sign).
// Precondition: v is finite.
std::string format_float(float v);
// Appends format_float(v) to out, without a string of its own.
void append_float(std::string& out, float v);

}  // namespace bendwise
