#include "numerics/vector.h"

#include <stddef.h>

#include "numerics/allocation.h"
#include "numerics/failure.h"
#include "numerics/message_sink.h"

namespace bendwise {

double* vector(int32_t n) {
  double* v = nullptr;
  if (n >= 0) v = static_cast<double*>(heap_alloc(static_cast<size_t>(n) * sizeof(double)));
  if (v == nullptr) {
    emit_message(message_stream::standard_error, "Error : allocation failure in vector().\n");
    // Nothing may be written through a vector that was not obtained.
    fail_out_of_memory();
  }
  return v;
}

}  // namespace bendwise
