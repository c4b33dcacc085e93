#include "numerics/lu_workspace.h"

#include <stddef.h>

#include "numerics/allocation.h"
#include "numerics/block_matrix.h"
#include "numerics/failure.h"
#include "numerics/ieee_float.h"
#include "numerics/message_sink.h"
#include "numerics/vector.h"

namespace bendwise {

namespace {

// Frees the row scale factors of ludcmp however it leaves.
struct scale_guard {
  double* scale;
  ~scale_guard() { heap_free(scale); }
};

}  // namespace

void lu_workspace::ludcmp(double** a, int32_t n, int32_t* pivots, double& parity) {
  ludcmp_counted(a, n, pivots, parity);
}

lu_counts lu_workspace::ludcmp_counted(double** a, int32_t n, int32_t* pivots, double& parity) {
  lu_counts counts;
  parity = 1.0;
  const scale_guard guard{vector(n)};
  double* const scale = guard.scale;

  // Implicit scaling: each row is weighed by the reciprocal of its largest
  // magnitude. A NaN never beats big; an all-zero row gets an infinite
  // scale, so its figure becomes NaN once its working value is 0 and it is
  // never chosen as a pivot.
  for (int32_t i = 0; i < n; ++i) {
    double big = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const double size = magnitude(a[i][j]);
      if (size > big) big = size;
    }
    if (big == 0.0) {
      emit_message(message_stream::standard_output, "Singular matrix in routine ludcmp\n");
      counts.zero_rows = counts.zero_rows + 1;
    }
    scale[i] = 1.0 / big;
  }

  for (int32_t j = 0; j < n; ++j) {
    // U above the diagonal.
    for (int32_t i = 0; i < j; ++i) {
      double sum = a[i][j];
      for (int32_t k = 0; k < i; ++k) sum = sum - a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    // The diagonal and below, choosing the pivot by scaled magnitude. Among
    // equal figures the later row wins (>=). When no figure qualifies (all
    // remaining ones are NaN: only all-zero rows left, or non-finite
    // input) row j itself serves, so nothing is exchanged.
    double big = 0.0;
    int32_t p = j;
    for (int32_t i = j; i < n; ++i) {
      double sum = a[i][j];
      for (int32_t k = 0; k < j; ++k) sum = sum - a[i][k] * a[k][j];
      a[i][j] = sum;
      const double figure = scale[i] * magnitude(sum);
      if (figure >= big) {
        big = figure;
        p = i;
      }
    }
    if (p != j) {
      // Exchange the elements, never the row pointers: a block_matrix is
      // released through row pointer 0.
      for (int32_t k = 0; k < n; ++k) {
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
    if (a[j][j] == 0.0) {
      a[j][j] = 1e-20;
      counts.replaced_pivots = counts.replaced_pivots + 1;
    }
    if (j < n - 1) {
      const double r = 1.0 / a[j][j];
      for (int32_t i = j + 1; i < n; ++i) a[i][j] = a[i][j] * r;
    }
  }
  return counts;
}

void lu_workspace::lusolve(double* const* a, int32_t n, const int32_t* pivots, double* b) {
  // Forward substitution, unscrambling the permutation as it goes. Rows
  // before the first non-zero element of the permuted right-hand side
  // contribute nothing and are skipped (for a unit column, every row before
  // its 1). A NaN counts as non-zero.
  int32_t first = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = pivots[i];
    double sum = b[p];
    b[p] = b[i];
    if (first >= 0) {
      for (int32_t j = first; j < i; ++j) sum = sum - a[i][j] * b[j];
    } else if (sum != 0.0) {
      first = i;
    }
    b[i] = sum;
  }
  // Back substitution with a true division by each diagonal element.
  for (int32_t i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int32_t j = i + 1; j < n; ++j) sum = sum - a[i][j] * b[j];
    b[i] = sum / a[i][i];
  }
}

template <class Use>
void lu_workspace::invert_columns(int32_t n, Use& use) {
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < n; ++i) column[i] = 0.0;
    column[j] = 1.0;
    lusolve(factors, n, pivots, column);
    use(j);
  }
}

void lu_workspace::inverse(int32_t n, double* const* in, double* const* out) {
  // A workspace reused for a second inversion would otherwise lose the
  // first one's buffers.
  release();
  // Each buffer goes into its field as soon as it is obtained, so that a
  // failure further on leaves exactly what was obtained for release().
  factors = matrix(n, n);
  result = matrix(n, n);
  column = vector(n);
  pivots = static_cast<int32_t*>(heap_alloc(static_cast<size_t>(n) * sizeof(int32_t)));
  if (pivots == nullptr) fail_out_of_memory();

  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) factors[i][j] = in[i][j];
  double parity = 0.0;
  ludcmp(factors, n, pivots, parity);

  struct into_result {
    lu_workspace& w;
    int32_t n;
    void operator()(int32_t j) {
      for (int32_t i = 0; i < n; ++i) w.result[i][j] = w.column[i];
    }
  } use{*this, n};
  invert_columns(n, use);

  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) out[i][j] = result[i][j];
}

lu_counts lu_workspace::inverse_applied(const band_matrix& a, const double* const* wide, double* const* sums,
                                        int32_t coordinates) {
  release();
  const int32_t n = a.size();
  const int32_t p = a.bandwidth();
  factors = matrix(n, n);
  column = vector(n);
  pivots = static_cast<int32_t*>(heap_alloc(static_cast<size_t>(n) * sizeof(int32_t)));
  if (pivots == nullptr) fail_out_of_memory();

  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) factors[i][j] = (j >= i - p && j <= i + p) ? a.at(i, j) : 0.0;
  double parity = 0.0;
  const lu_counts counts = ludcmp_counted(factors, n, pivots, parity);

  struct into_sums {
    lu_workspace& w;
    int32_t n;
    const double* const* wide;
    double* const* sums;
    int32_t coordinates;
    void operator()(int32_t j) {
      for (int32_t k = 0; k < coordinates; ++k) {
        const double x = wide[k][j];
        double* s = sums[k];
        for (int32_t i = 0; i < n; ++i) s[i] = static_cast<double>(static_cast<float>(s[i] - x * w.column[i]));
      }
    }
  } use{*this, n, wide, sums, coordinates};
  invert_columns(n, use);
  return counts;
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
