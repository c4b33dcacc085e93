#pragma once
// The one seam through which every heap allocation of the plug-in goes.
//
// Buffers of the numerics and the fit come from malloc/free (heap_alloc and
// heap_free); the shapes list and the control points are array allocations
// (new_array/delete_array). Tests can make the k-th allocation fail to walk
// every failure path; in the product nothing ever arms it.
#include <stddef.h>
#include <stdint.h>

#include "numerics/failure.h"

namespace bendwise {

// Returns a block of bytes from malloc, owned by the caller (release with
// heap_free); null when malloc fails or the armed fault says so.
void* heap_alloc(size_t bytes);
// Returns a block of count * size bytes that all read as zero, from calloc,
// owned by the caller (release with heap_free); null when calloc fails, the
// byte count overflows, or the armed fault says so. Counted like heap_alloc.
// Pages of a large block that are never written cost no resident memory
// where the allocator hands out fresh pages.
void* heap_alloc_zeroed(size_t count, size_t size);
// Releases a block from heap_alloc or heap_alloc_zeroed; null is allowed and ignored.
void heap_free(void* block);

// Returns true when the allocation being made now must fail; counts it.
bool allocation_fault_hits();

// Returns a new array of n T with indeterminate contents, owned by the caller
// (release with delete_array); for trivial T only (points, pointers), whose
// life needs no constructor. Throws out_of_memory when n is negative, its
// byte size overflows, memory runs out or the armed fault says so.
template <class T>
T* new_array(int32_t n) {
  static_assert(__is_trivial(T), "new_array holds trivial elements only");
  if (n < 0 || static_cast<size_t>(n) > static_cast<size_t>(-1) / sizeof(T)) fail_out_of_memory();
  // One byte at least: an empty list is still a block of its own.
  const size_t bytes = n == 0 ? 1 : sizeof(T) * static_cast<size_t>(n);
  void* block = heap_alloc(bytes);
  if (block == nullptr) fail_out_of_memory();
  return static_cast<T*>(block);
}

// Releases an array from new_array; null is allowed.
template <class T>
void delete_array(T* array) {
  heap_free(array);
}

// Test control of the seam. Counting starts at 1 with the next allocation after arm.
namespace allocation_fault {
// Makes the k-th allocation from now fail (k >= 1); k = 0 disarms.
void arm(long k);
// Disarms and resets the counter.
void disarm();
// Returns how many allocations have been made since the last arm or disarm.
long count();
// Returns how many allocations have failed because of the armed fault.
long failures();
// Returns how many blocks are allocated and not yet released (never reset).
long live();
}  // namespace allocation_fault

}  // namespace bendwise
