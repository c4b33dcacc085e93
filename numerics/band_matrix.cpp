#include "numerics/band_matrix.h"

#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

band_matrix::band_matrix(int32_t n, int32_t p) : n_(n), p_(p) {
  if (n < 1 || p < 0 || p > (INT32_MAX - 1) / 3) fail_run("band_matrix: n < 1 or p out of range");
  const int64_t slots = static_cast<int64_t>(n) * (3 * p + 1);
  if (slots > INT32_MAX) fail_out_of_memory();
  data_ = buffer<double>::zeroed(static_cast<int32_t>(slots));
}

band_factor_report band_lu::factor(const band_matrix& a) {
  band_factor_report report;
  const int32_t n = a.size();
  const int32_t p = a.bandwidth();
  factors_ = band_matrix(n, p);
  pivots_ = buffer<int32_t>(n);
  upper_end_ = buffer<int32_t>(n);
  buffer<double> scale(n);
  band_matrix& f = factors_;

  // The band, and each row's implicit scale: the reciprocal of its largest
  // magnitude (a NaN never beats big; an all-zero row gets +infinity, so
  // its figure is NaN once its working value is 0, and it never pivots).
  for (int32_t i = 0; i < n; ++i) {
    double big = 0.0;
    for (int32_t j = larger(0, i - p); j <= smaller(n - 1, i + p); ++j) {
      const double x = a.at(i, j);
      // Skipping zero products is exact only for finite values and sums
      // that never start at -0.0.
      if (!is_finite(x) || is_negative_zero(x)) return report;
      f.at(i, j) = x;
      if (magnitude(x) > big) big = magnitude(x);
    }
    if (big == 0.0) report.zero_rows = report.zero_rows + 1;
    scale[i] = 1.0 / big;
  }

  for (int32_t k = 0; k < n; ++k) {
    const int32_t last = smaller(n - 1, k + p);    // the candidate rows k ... last
    const int32_t reach = smaller(n - 1, k + 2 * p);  // the pivot row's last column
    // The pivot by scaled magnitude; among equal figures the later row wins.
    double big = 0.0;
    int32_t pivot = k;
    for (int32_t i = k; i <= last; ++i) {
      const double figure = scale[i] * magnitude(f.at(i, k));
      if (figure >= big) {
        big = figure;
        pivot = i;
      }
    }
    // Below the band every figure is 0 (or not a number): they lose to any
    // positive figure but would win against a zero one.
    if (big == 0.0 && last < n - 1) return report;
    if (pivot != k) {
      // Only the working columns move; the multipliers stay with their steps.
      for (int32_t c = k; c <= reach; ++c) {
        const double held = f.at(pivot, c);
        f.at(pivot, c) = f.at(k, c);
        f.at(k, c) = held;
      }
      scale[pivot] = scale[k];
    }
    pivots_[k] = pivot;
    if (f.at(k, k) == 0.0) {
      f.at(k, k) = 1e-20;
      report.replaced_pivots = report.replaced_pivots + 1;
    }
    for (int32_t c = k; c <= reach; ++c)
      if (!is_finite(f.at(k, c))) return report;
    int32_t end = reach;
    while (end > k && f.at(k, end) == 0.0) end = end - 1;
    upper_end_[k] = end;
    if (k == n - 1) break;

    // The multipliers, with one reciprocal of the pivot, go into the slots
    // of row k left of its diagonal (its own working values there are spent),
    // then the rows below lose their multiple of the pivot row.
    const double r = 1.0 / f.at(k, k);
    if (!is_finite(r)) return report;
    double* multipliers = f.row(k);
    for (int32_t i = k + 1; i <= last; ++i) {
      const double l = f.at(i, k) * r;
      if (!is_finite(l)) return report;
      multipliers[i - k - 1] = l;
      f.at(i, k) = 0.0;
      for (int32_t c = k + 1; c <= reach; ++c) f.at(i, c) = f.at(i, c) - l * f.at(k, c);
    }
    for (int32_t i = last - k; i < p; ++i) multipliers[i] = 0.0;
  }
  report.complete = true;
  return report;
}

band_factors_view band_lu::view() const {
  return band_factors_view{factors_.row(0), factors_.stride(), factors_.size(), factors_.bandwidth(), pivots_.data(),
                           upper_end_.data()};
}

}  // namespace bendwise
