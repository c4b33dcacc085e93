#include "numerics/band_cholesky.h"

#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

// 2^-40: a pivot that has kept fewer than about 12 of its 53 bits.
constexpr double smallest_pivot_ratio = 1.0 / 1099511627776.0;

}  // namespace

bool band_cholesky::factor(const band_matrix& a) {
  const int32_t n = a.size();
  const int32_t p = a.bandwidth();
  const int32_t width = p + 1;
  if (static_cast<int64_t>(n) * width > INT32_MAX) fail_out_of_memory();
  lower_ = buffer<double>(n * width);
  n_ = n;
  p_ = p;
  // L(i, j) sits at row i, slot j - i + p.
  const auto l = [&](int32_t i, int32_t j) -> double& { return lower_[static_cast<ptrdiff_t>(i) * width + (j - i + p)]; };
  for (int32_t i = 0; i < n; ++i) {
    const int32_t first = larger(0, i - p);
    for (int32_t j = first; j <= i; ++j) {
      // L(i, j) = (A(i, j) - sum_k L(i, k) L(j, k)) / L(j, j), k from the
      // columns both rows hold, in increasing k.
      double s = a.at(i, j);
      for (int32_t k = larger(first, j - p); k < j; ++k) s = s - l(i, k) * l(j, k);
      if (j < i) {
        l(i, j) = s / l(j, j);
        continue;
      }
      const double diagonal = a.at(i, i);
      if (!is_finite(s) || !(s > diagonal * smallest_pivot_ratio)) return false;
      l(i, i) = __builtin_sqrt(s);
    }
    for (int32_t j = i - p; j < first; ++j) l(i, j) = 0.0;
  }
  return true;
}

void band_cholesky::solve(double* b) const {
  const int32_t n = n_;
  const int32_t p = p_;
  const int32_t width = p + 1;
  const auto l = [&](int32_t i, int32_t j) { return lower_[static_cast<ptrdiff_t>(i) * width + (j - i + p)]; };
  // L y = b, then L^T x = y.
  for (int32_t i = 0; i < n; ++i) {
    double s = b[i];
    for (int32_t k = larger(0, i - p); k < i; ++k) s = s - l(i, k) * b[k];
    b[i] = s / l(i, i);
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    double s = b[i];
    const int32_t last = i + p < n - 1 ? i + p : n - 1;
    for (int32_t k = i + 1; k <= last; ++k) s = s - l(k, i) * b[k];
    b[i] = s / l(i, i);
  }
}

void band_cholesky::solve_three(double* b, ptrdiff_t stride) const {
  const int32_t n = n_;
  const int32_t p = p_;
  const int32_t width = p + 1;
  const auto l = [&](int32_t i, int32_t j) { return lower_[static_cast<ptrdiff_t>(i) * width + (j - i + p)]; };
  double* const b0 = b;
  double* const b1 = b + stride;
  double* const b2 = b + 2 * stride;
  for (int32_t i = 0; i < n; ++i) {
    double s0 = b0[i], s1 = b1[i], s2 = b2[i];
    for (int32_t k = larger(0, i - p); k < i; ++k) {
      const double lik = l(i, k);
      s0 = s0 - lik * b0[k];
      s1 = s1 - lik * b1[k];
      s2 = s2 - lik * b2[k];
    }
    const double d = l(i, i);
    b0[i] = s0 / d;
    b1[i] = s1 / d;
    b2[i] = s2 / d;
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    double s0 = b0[i], s1 = b1[i], s2 = b2[i];
    const int32_t last = i + p < n - 1 ? i + p : n - 1;
    for (int32_t k = i + 1; k <= last; ++k) {
      const double lki = l(k, i);
      s0 = s0 - lki * b0[k];
      s1 = s1 - lki * b1[k];
      s2 = s2 - lki * b2[k];
    }
    const double d = l(i, i);
    b0[i] = s0 / d;
    b1[i] = s1 / d;
    b2[i] = s2 / d;
  }
}

}  // namespace bendwise
