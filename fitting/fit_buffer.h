#pragma once
// Allocation of the fit's buffers: a failed allocation ends the fit at once.
#include <stddef.h>
#include <stdint.h>

#include "numerics/allocation.h"

namespace bendwise {

// Returns a block of count T from heap_alloc, owned by the caller (release
// with heap_free); its contents are indeterminate. Throws out_of_memory when
// the allocation fails, so that no caller goes on with a missing buffer.
template <class T>
T* fit_alloc(int32_t count) {
  void* block = heap_alloc(sizeof(T) * static_cast<size_t>(count));
  if (block == nullptr) fail_out_of_memory();
  return static_cast<T*>(block);
}

// Returns a block of count T that all read as zero bits (heap_alloc_zeroed),
// owned by the caller (release with heap_free); for T whose zero is all zero
// bits (+0.0, 0, null). Throws out_of_memory when the allocation fails.
template <class T>
T* fit_alloc_zeroed(int32_t count) {
  void* block = heap_alloc_zeroed(static_cast<size_t>(count), sizeof(T));
  if (block == nullptr) fail_out_of_memory();
  return static_cast<T*>(block);
}

}  // namespace bendwise
