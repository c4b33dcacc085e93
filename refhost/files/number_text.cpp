/*
 * Converts between decimal text and 32-bit floats with from_chars and to_chars, so the locale
 * plays no part. parse_float sorts a token into one of four results and writes its output only for
 * ok; describe_float_error words that result for a message. from_chars reports too large and too
 * small alike, so below_one tells the two apart from the digits.
 */
#include "refhost/files/number_text.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <system_error>

#include "refhost/files/text_encoding.h"

namespace bendwise {

namespace {

// Returns true when the decimal number t (sign, digits, point, exponent; known
// to be well formed and nonzero) has a magnitude below 1: its leading digit's
// power of ten plus the exponent is negative.
bool below_one(std::string_view t) {
  std::size_t i = t.front() == '-' ? 1 : 0;
  long long power = 0;
  long long int_digits = 0;
  long long zeros_after_point = 0;
  bool nonzero = false;
  bool after_point = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      after_point = true;
      continue;
    }
    if (!nonzero && t[i] == '0') {
      if (after_point) ++zeros_after_point;
      continue;
    }
    if (!nonzero) nonzero = true;
    if (!after_point) ++int_digits;
  }
  // "123.4" gives 2; "0.00123" has two zeros after the point and gives -3.
  power = int_digits > 0 ? int_digits - 1 : -zeros_after_point - 1;
  long long exponent = 0;
  if (i < t.size()) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    // The cap keeps a very long exponent from overflowing while its sign still decides the result.
    for (; i < t.size(); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), 1000000000LL);
    if (negative) exponent = -exponent;
  }
  return power + exponent < 0;
}

}  // namespace

float_parse parse_float(std::string_view token, float* out) {
  std::string_view t = token;
  bool plus = false;
  if (!t.empty() && t.front() == '+') {  // from_chars takes no plus sign
    t.remove_prefix(1);
    plus = true;
  }
  // from_chars would accept the minus left over from "+-5", so that pair is refused here.
  if (t.empty() || (plus && t.front() == '-')) return float_parse::not_a_number;
  const char c0 = t.front() == '-' && t.size() > 1 ? t[1] : t.front();
  // Words such as "inf" and "nan" are not_finite only when the whole token matches; "nil" is not a
  // number.
  if (c0 == 'i' || c0 == 'I' || c0 == 'n' || c0 == 'N') {
    float v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return float_parse::not_finite;
    return float_parse::not_a_number;
  }
  float v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ptr != t.data() + t.size() && r.ec == std::errc()) return float_parse::not_a_number;
  if (r.ec == std::errc::invalid_argument) return float_parse::not_a_number;
  if (r.ec == std::errc::result_out_of_range) {
    // Even on a range error the pointer marks where the number ended, so "1e999x" is malformed
    // rather than out of range.
    if (r.ptr != t.data() + t.size()) return float_parse::not_a_number;
    // Underflow (a zero of the right sign) or overflow (an error)?
    if (!below_one(t)) return float_parse::out_of_range;
    // from_chars leaves v unchanged on a range error, so the zero is set by hand: "-1e-60" becomes
    // -0.0f.
    v = t.front() == '-' ? -0.0f : 0.0f;
  }
  if (!std::isfinite(v)) return float_parse::not_finite;
  *out = v;
  return float_parse::ok;
}

std::string describe_float_error(float_parse result, std::string_view token) {
  const std::string quoted = "'" + excerpt(token, 40) + "'";
  switch (result) {
    case float_parse::ok:
      return quoted + " is a number";
    case float_parse::not_a_number:
      return quoted + " is not a number";
    case float_parse::not_finite:
      return quoted + " is not a finite number";
    case float_parse::out_of_range:
      return quoted + " is out of range for a 32-bit float";
  }
  return quoted + " is not a number";
}

std::string format_float(float v) {
  std::string s;
  append_float(s, v);
  return s;
}

void append_float(std::string& out, float v) {
  // to_chars alone would write "-0", which a JSON parser may read as the integer 0.
  if (v == 0.0f && std::signbit(v)) {
    out += "-0.0";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace bendwise
