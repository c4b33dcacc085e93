#include "numerics/row_matrix.h"

#include <stddef.h>

#include "numerics/allocation.h"

namespace bendwise {

double** alloc_rows(int32_t rows, int32_t cols) {
  // The pointer count rows + 1 must fit a signed 32-bit count; the byte
  // sizes are formed in 64 bits.
  if (rows < 0 || cols < 0 || rows == INT32_MAX) return nullptr;
  const int32_t entries = rows + 1;
  double** m = static_cast<double**>(heap_alloc(static_cast<size_t>(entries) * sizeof(double*)));
  if (m == nullptr) return nullptr;
  for (int32_t i = 0; i < rows; ++i) {
    m[i] = static_cast<double*>(heap_alloc(static_cast<size_t>(cols) * sizeof(double)));
    if (m[i] == nullptr) {
      // Give back the rows obtained so far, newest first, then the array.
      for (int32_t k = i - 1; k >= 0; --k) heap_free(m[k]);
      heap_free(m);
      return nullptr;
    }
  }
  m[rows] = nullptr;
  return m;
}

void free_rows(double** m) {
  if (m == nullptr) return;
  for (double** row = m; *row != nullptr; ++row) heap_free(*row);
  heap_free(m);
}

}  // namespace bendwise
