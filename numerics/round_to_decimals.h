#pragma once
// Decimal rounding, half away from zero, used to size the knot-placement
// windows.
#include <stdint.h>

namespace bendwise {

// Returns x rounded half away from zero to n decimal places (n < 0 rounds to
// tens, hundreds, ...); -0.0 gives +0.0. Exact as the 32-bit truncation of
// |x| * 10^n + 0.5 while that is below 2^31; beyond, the same rounding with
// the truncation done in double, and NaN gives NaN.
double round_to_decimals(double x, int32_t n);

}  // namespace bendwise
