#include "numerics/block_matrix.h"

#include <stddef.h>

#include "numerics/allocation.h"
#include "numerics/failure.h"
#include "numerics/message_sink.h"

namespace bendwise {

double** matrix(int32_t rows, int32_t cols) {
  // Row pointer 0 is always written, so an empty matrix has no storage to
  // write it into.
  if (rows < 1 || cols < 0) fail_run("matrix: rows < 1 or cols < 0");
  double** m = static_cast<double**>(heap_alloc(static_cast<size_t>(rows) * sizeof(double*)));
  if (m == nullptr) {
    emit_message(message_stream::standard_output, "Error : allocation failure 1 in matrix().\n");
    // The caller has no way to use a matrix without row pointers: stop here,
    // before anything is written through them.
    fail_out_of_memory();
  }
  // The element count is a signed 32-bit count; one that does not fit can
  // no more be allocated than one the heap refuses.
  const int64_t elements = static_cast<int64_t>(rows) * cols;
  double* block = nullptr;
  if (elements <= INT32_MAX) {
    const size_t count = static_cast<size_t>(elements);
    block = static_cast<double*>(heap_alloc(count * sizeof(double)));
  }
  if (block == nullptr) {
    emit_message(message_stream::standard_output, "Error : allocation failure 2 in matrix().\n");
    heap_free(m);
    fail_out_of_memory();
  }
  m[0] = block;
  for (int32_t i = 1; i < rows; ++i) m[i] = m[i - 1] + cols;
  return m;
}

void release_matrix(double** m) {
  if (m == nullptr) return;
  heap_free(m[0]);
  heap_free(m);
}

}  // namespace bendwise
