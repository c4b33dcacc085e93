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
  // A factor made again (a ladder of weights) keeps its room: every slot
  // is written below before it is read.
  lower_.make_room(n * width);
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

namespace {

// L y = b, then L^T x = y, for K right-hand sides at b, b + stride, ...:
// each takes its steps in the same order whatever K, so each is the same
// bits; with K > 1 their chains of subtractions and divisions overlap.
template <int K>
void substitute(const double* lower, int32_t n, int32_t p, double* b, ptrdiff_t stride) {
  const int32_t width = p + 1;
  const auto l = [&](int32_t i, int32_t j) { return lower[static_cast<ptrdiff_t>(i) * width + (j - i + p)]; };
  double* x[K];
  for (int c = 0; c < K; ++c) x[c] = b + c * stride;
  for (int32_t i = 0; i < n; ++i) {
    double s[K];
    for (int c = 0; c < K; ++c) s[c] = x[c][i];
    for (int32_t k = larger(0, i - p); k < i; ++k) {
      const double lik = l(i, k);
      for (int c = 0; c < K; ++c) s[c] = s[c] - lik * x[c][k];
    }
    const double d = l(i, i);
    for (int c = 0; c < K; ++c) x[c][i] = s[c] / d;
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    double s[K];
    for (int c = 0; c < K; ++c) s[c] = x[c][i];
    const int32_t last = i + p < n - 1 ? i + p : n - 1;
    for (int32_t k = i + 1; k <= last; ++k) {
      const double lki = l(k, i);
      for (int c = 0; c < K; ++c) s[c] = s[c] - lki * x[c][k];
    }
    const double d = l(i, i);
    for (int c = 0; c < K; ++c) x[c][i] = s[c] / d;
  }
}

}  // namespace

void band_cholesky::solve(double* b) const { substitute<1>(lower_.data(), n_, p_, b, 0); }

void band_cholesky::solve_three(double* b, ptrdiff_t stride) const { substitute<3>(lower_.data(), n_, p_, b, stride); }

}  // namespace bendwise
