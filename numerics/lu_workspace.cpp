#include "numerics/lu_workspace.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>

#include "numerics/allocation.h"
#include "numerics/block_matrix.h"
#include "numerics/vector.h"

namespace bendwise {

namespace {

// Frees the row scale factors of ludcmp however it leaves.
struct scale_guard {
  double* scale;
  ~scale_guard() { heap_free(scale); }
};

}  // namespace

void lu_workspace::ludcmp(double** a, std::int32_t n, std::int32_t* pivots, double& parity) {
  parity = 1.0;
  const scale_guard guard{vector(n)};
  double* const scale = guard.scale;

  // Implicit scaling: each row is weighed by the reciprocal of its largest
  // magnitude. A NaN never beats big; an all-zero row gets an infinite
  // scale, so its figure becomes NaN once its working value is 0 and it is
  // never chosen as a pivot.
  for (std::int32_t i = 0; i < n; ++i) {
    double big = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
      const double magnitude = std::fabs(a[i][j]);
      if (magnitude > big) big = magnitude;
    }
    if (big == 0.0) std::fputs("Singular matrix in routine ludcmp\n", stdout);
    scale[i] = 1.0 / big;
  }

  for (std::int32_t j = 0; j < n; ++j) {
    // U above the diagonal.
    for (std::int32_t i = 0; i < j; ++i) {
      double sum = a[i][j];
      for (std::int32_t k = 0; k < i; ++k) sum = sum - a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    // The diagonal and below, choosing the pivot by scaled magnitude. Among
    // equal figures the later row wins (>=). When no figure qualifies (all
    // remaining ones are NaN: only all-zero rows left, or non-finite
    // input) row j itself serves, so nothing is exchanged.
    double big = 0.0;
    std::int32_t p = j;
    for (std::int32_t i = j; i < n; ++i) {
      double sum = a[i][j];
      for (std::int32_t k = 0; k < j; ++k) sum = sum - a[i][k] * a[k][j];
      a[i][j] = sum;
      const double figure = scale[i] * std::fabs(sum);
      if (figure >= big) {
        big = figure;
        p = i;
      }
    }
    if (p != j) {
      // Exchange the elements, never the row pointers: a block_matrix is
      // released through row pointer 0.
      for (std::int32_t k = 0; k < n; ++k) {
        const double held = a[p][k];
        a[p][k] = a[j][k];
        a[j][k] = held;
      }
      parity = -parity;
      scale[p] = scale[j];
    }
    pivots[j] = p;
    // A zero pivot is nudged rather than reported, so the decomposition
    // always completes (the inverse then has entries near 1e20).
    if (a[j][j] == 0.0) a[j][j] = 1e-20;
    if (j < n - 1) {
      const double r = 1.0 / a[j][j];
      for (std::int32_t i = j + 1; i < n; ++i) a[i][j] = a[i][j] * r;
    }
  }
}

void lu_workspace::lusolve(double* const* a, std::int32_t n, const std::int32_t* pivots, double* b) {
  // Forward substitution, unscrambling the permutation as it goes. Rows
  // before the first non-zero element of the permuted right-hand side
  // contribute nothing and are skipped (for a unit column, every row before
  // its 1). A NaN counts as non-zero.
  std::int32_t first = -1;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t p = pivots[i];
    double sum = b[p];
    b[p] = b[i];
    if (first >= 0) {
      for (std::int32_t j = first; j < i; ++j) sum = sum - a[i][j] * b[j];
    } else if (sum != 0.0) {
      first = i;
    }
    b[i] = sum;
  }
  // Back substitution with a true division by each diagonal element.
  for (std::int32_t i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (std::int32_t j = i + 1; j < n; ++j) sum = sum - a[i][j] * b[j];
    b[i] = sum / a[i][i];
  }
}

void lu_workspace::inverse(std::int32_t n, double* const* in, double* const* out) {
  // A workspace reused for a second inversion would otherwise lose the
  // first one's buffers.
  release();
  // Each buffer goes into its field as soon as it is obtained, so that a
  // failure further on leaves exactly what was obtained for release().
  factors = matrix(n, n);
  result = matrix(n, n);
  column = vector(n);
  pivots = static_cast<std::int32_t*>(heap_alloc(static_cast<std::size_t>(n) * sizeof(std::int32_t)));
  if (pivots == nullptr) throw std::bad_alloc();

  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) factors[i][j] = in[i][j];

  double parity = 0.0;
  ludcmp(factors, n, pivots, parity);

  for (std::int32_t j = 0; j < n; ++j) {
    for (std::int32_t i = 0; i < n; ++i) column[i] = 0.0;
    column[j] = 1.0;
    lusolve(factors, n, pivots, column);
    for (std::int32_t i = 0; i < n; ++i) result[i][j] = column[i];
  }

  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) out[i][j] = result[i][j];
}

void lu_workspace::release() {
  release_matrix(factors);
  factors = nullptr;
  release_matrix(result);
  result = nullptr;
  heap_free(column);
  column = nullptr;
  heap_free(pivots);
  pivots = nullptr;
}

}  // namespace bendwise
