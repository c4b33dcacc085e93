#include "numerics/round_to_decimals.h"

#include "numerics/ieee_float.h"

namespace bendwise {

double round_to_decimals(double x, int32_t n) {
  // Strictly below zero: -0.0 and NaN are not negative, so -0.0 comes out +0.0.
  const bool negative = x < 0.0;
  const double a = negative ? -x : x;

  // 10^|n| by exponentiation by squaring, in double.
  uint32_t e = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  double base = 10.0;
  double p = 1.0;
  for (;;) {
    if ((e & 1u) != 0u) p = p * base;
    e = e >> 1;
    if (e == 0u) break;
    base = base * base;
  }
  const double scale = n < 0 ? 1.0 / p : p;

  const double shifted = a * scale + 0.5;
  // The conversion to a 32-bit integer is undefined at 2^31 and beyond (and
  // for NaN); there the truncation is done in double instead, which gives the
  // same value wherever both are defined.
  double t;
  if (shifted < 2147483648.0)
    t = static_cast<double>(static_cast<int32_t>(shifted));
  else
    t = truncate_toward_zero(shifted);
  const double r = t / scale;
  return negative ? -r : r;
}

}  // namespace bendwise
