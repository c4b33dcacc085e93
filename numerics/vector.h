#pragma once
// A vector of doubles: one uninitialised block of n doubles from the heap.
#include <stdint.h>

namespace bendwise {

// Returns a new block of n doubles, owned by the caller (release with
// heap_free). When it cannot be had (or n is negative) it prints
// "Error : allocation failure in vector().\n" on stderr and throws
// out_of_memory.
double* vector(int32_t n);

}  // namespace bendwise
