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

// substitute's rows with P fixed, the last P solved values of each
// right-hand side held in locals: the same steps in the same order, the
// chain from one row to the next only its last product, subtraction and
// division (no store of the value before waited on by a load). Forward
// over rows from ... n - 1 (from >= P), back over rows down from ... 0 (down
// <= n - 1 - P), the rows outside done by the caller.
template <int K, int P>
void forward_rows(const double* lower, int32_t from, int32_t n, double* const* x) {
  constexpr int width = P + 1;
  double w[K][P];  // w[c][t]: x[c][i - P + t]
  for (int c = 0; c < K; ++c)
    for (int t = 0; t < P; ++t) w[c][t] = x[c][from - P + t];
  for (int32_t i = from; i < n; ++i) {
    const double* row = lower + static_cast<ptrdiff_t>(i) * width;
    for (int c = 0; c < K; ++c) {
      double s = x[c][i];
      for (int t = 0; t < P; ++t) s = s - row[t] * w[c][t];
      const double v = s / row[P];
      x[c][i] = v;
      for (int t = 0; t + 1 < P; ++t) w[c][t] = w[c][t + 1];
      w[c][P - 1] = v;
    }
  }
}

template <int K, int P>
void back_rows(const double* lower, int32_t down, double* const* x) {
  constexpr int width = P + 1;
  double w[K][P];  // w[c][t]: x[c][i + 1 + t]
  for (int c = 0; c < K; ++c)
    for (int t = 0; t < P; ++t) w[c][t] = x[c][down + 1 + t];
  for (int32_t i = down; i >= 0; --i) {
    const double d = lower[static_cast<ptrdiff_t>(i) * width + P];
    for (int c = 0; c < K; ++c) {
      double s = x[c][i];
      // k = i + 1 ... i + P: L(k, i) at slot i - k + P of row k.
      for (int t = 0; t < P; ++t) s = s - lower[static_cast<ptrdiff_t>(i + 1 + t) * width + (P - 1 - t)] * w[c][t];
      const double v = s / d;
      x[c][i] = v;
      for (int t = P - 1; t > 0; --t) w[c][t] = w[c][t - 1];
      w[c][0] = v;
    }
  }
}

// L y = b, then L^T x = y, for K right-hand sides at b, b + stride, ...:
// each takes its steps in the same order whatever K, so each is the same
// bits; with K > 1 their chains of subtractions and divisions overlap.
template <int K>
void substitute(const double* lower, int32_t n, int32_t p, double* b, ptrdiff_t stride) {
  const int32_t width = p + 1;
  const auto l = [&](int32_t i, int32_t j) { return lower[static_cast<ptrdiff_t>(i) * width + (j - i + p)]; };
  double* x[K];
  for (int c = 0; c < K; ++c) x[c] = b + c * stride;
  // The cubic B-spline's bandwidth takes the fixed-width rows.
  const bool fixed = p == 3 && n > 2 * p;
  const int32_t forward_end = fixed ? p : n;
  for (int32_t i = 0; i < forward_end; ++i) {
    double s[K];
    for (int c = 0; c < K; ++c) s[c] = x[c][i];
    for (int32_t k = larger(0, i - p); k < i; ++k) {
      const double lik = l(i, k);
      for (int c = 0; c < K; ++c) s[c] = s[c] - lik * x[c][k];
    }
    const double d = l(i, i);
    for (int c = 0; c < K; ++c) x[c][i] = s[c] / d;
  }
  if (fixed) forward_rows<K, 3>(lower, p, n, x);
  const int32_t back_end = fixed ? n - 1 - p : -1;
  for (int32_t i = n - 1; i > back_end; --i) {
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
  if (fixed) back_rows<K, 3>(lower, back_end, x);
}

}  // namespace

void band_cholesky::solve(double* b) const { substitute<1>(lower_.data(), n_, p_, b, 0); }

void band_cholesky::solve_three(double* b, ptrdiff_t stride) const { substitute<3>(lower_.data(), n_, p_, b, stride); }

}  // namespace bendwise
