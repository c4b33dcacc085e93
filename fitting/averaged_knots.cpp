#include "fitting/averaged_knots.h"

namespace bendwise {

int32_t distinct_parameters(const double* params, int32_t point_count, double* distinct) {
  int32_t d = 0;
  for (int32_t i = 0; i < point_count; ++i)
    if (d == 0 || params[i] != distinct[d - 1]) distinct[d++] = params[i];
  return d;
}

void place_averaged_knots(const double* distinct, int32_t distinct_count, int32_t control_count, double* knots) {
  const double* u = distinct;
  const int32_t d = distinct_count;
  const int32_t m = control_count;
  for (int32_t i = 0; i < 4; ++i) knots[i] = 0.0;
  for (int32_t i = m; i <= m + 6; ++i) knots[i] = 1.0;
  // The window v[j], v[j+1], v[j+2] of the averages moves along with j; only
  // three positions are live at a time, so no buffer of M is needed.
  const auto position = [&](int32_t i) {
    if (i <= 0) return 0.0;
    if (i >= m - 1) return 1.0;
    // i (D - 1) in 64 bits, exact in double for counts up to 2^26 (beyond,
    // one more rounding); then one rounding in the division.
    const double s = static_cast<double>(int64_t{i} * (d - 1)) / static_cast<double>(m - 1);
    int32_t j = static_cast<int32_t>(s);  // s >= 0: truncation is the floor
    if (j > d - 2) j = d - 2;
    const double a = s - static_cast<double>(j);
    return (1.0 - a) * u[j] + a * u[j + 1];
  };
  double v0 = position(1), v1 = position(2);
  double last = 0.0;
  for (int32_t j = 1; j <= m - 4; ++j) {
    const double v2 = position(j + 2);
    double k = ((v0 + v1) + v2) / 3.0;
    // Rounding in the interpolation may let neighbours swap by an ulp when
    // parameters lie that close; knots must never go back.
    if (k < last) k = last;
    knots[j + 3] = k;
    last = k;
    v0 = v1;
    v1 = v2;
  }
}

}  // namespace bendwise
