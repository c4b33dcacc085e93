#include "numerics/arrow_cholesky.h"

#include "numerics/failure.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

// 2^-40: a pivot that has kept fewer than about 12 of its 53 bits.
constexpr double smallest_pivot_ratio = 1.0 / 1099511627776.0;

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

arrow_cholesky::arrow_cholesky(int32_t n, int32_t p, int32_t b) : n_(n), p_(p), b_(b) {
  if (n < 1 || p < 0 || b < 0 || b > n) fail_run("arrow_cholesky: needs n >= 1, p >= 0, 0 <= b <= n");
  const int64_t band = static_cast<int64_t>(n - b) * (p + 1);
  const int64_t total = band + static_cast<int64_t>(b) * n;
  if (total > INT32_MAX) fail_out_of_memory();
  band_size_ = static_cast<ptrdiff_t>(band);
  data_ = buffer<double>::zeroed(static_cast<int32_t>(total));
}

bool arrow_cholesky::factor() {
  for (int32_t i = 0; i < n_; ++i) {
    const int32_t first = first_column(i);
    for (int32_t j = first; j <= i; ++j) {
      // L(i, j) = (A(i, j) - sum_k L(i, k) L(j, k)) / L(j, j), over the
      // columns both rows hold, in increasing k.
      double s = value(i, j);
      for (int32_t k = larger(first, first_column(j)); k < j; ++k) s = s - value(i, k) * value(j, k);
      if (j < i) {
        at(i, j) = s / value(j, j);
        continue;
      }
      const double diagonal = value(i, i);
      if (!is_finite(s) || !(s > diagonal * smallest_pivot_ratio)) return false;
      at(i, i) = __builtin_sqrt(s);
    }
  }
  return true;
}

void arrow_cholesky::solve(double* x) const {
  // L y = b, then L^T x = y (column-oriented, so each row is read once).
  for (int32_t i = 0; i < n_; ++i) {
    double s = x[i];
    for (int32_t k = first_column(i); k < i; ++k) s = s - value(i, k) * x[k];
    x[i] = s / value(i, i);
  }
  for (int32_t i = n_ - 1; i >= 0; --i) {
    const double xi = x[i] / value(i, i);
    x[i] = xi;
    for (int32_t k = first_column(i); k < i; ++k) x[k] = x[k] - value(i, k) * xi;
  }
}

}  // namespace bendwise
