#include "numerics/vector.h"

#include <cstddef>
#include <cstdio>
#include <new>

#include "numerics/allocation.h"

namespace bendwise {

double* vector(std::int32_t n) {
  double* v = nullptr;
  if (n >= 0) v = static_cast<double*>(heap_alloc(static_cast<std::size_t>(n) * sizeof(double)));
  if (v == nullptr) {
    std::fputs("Error : allocation failure in vector().\n", stderr);
    // Nothing may be written through a vector that was not obtained.
    throw std::bad_alloc();
  }
  return v;
}

}  // namespace bendwise
