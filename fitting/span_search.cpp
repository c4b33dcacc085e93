#include "fitting/span_search.h"

namespace bendwise {

int32_t find_span(const double* knots, int32_t control_count, int32_t sample, double t) {
  const int32_t m = control_count;
  const double* k = knots;
  // No half-open interval (K[i-1], K[i]] holds a parameter equal to the first
  // knot, so without this a line starting with repeated points would put its
  // repeats on the last span, whose polynomials mean nothing at t = 0.
  if (sample == 0 || t <= k[3]) return 0;
  for (int32_t i = 4; i <= m - 1; ++i)
    if (k[i - 1] < t && t <= k[i]) return i - 4;
  return m - 4;
}

}  // namespace bendwise
