#pragma once
// The one seam through which every heap allocation of the plug-in goes.
//
// Buffers of the numerics and the fit come from malloc/free (heap_alloc and
// heap_free); the shapes list and the control points are array allocations
// (new_array/delete_array). Tests can make the k-th allocation fail to walk
// every failure path; in the product nothing ever arms it.
#include <cstddef>
#include <cstdint>
#include <new>

namespace bendwise {

// Returns a block of bytes from malloc, owned by the caller (release with
// heap_free); null when malloc fails or the armed fault says so.
void* heap_alloc(std::size_t bytes);
// Returns a block of count * size bytes that all read as zero, from calloc,
// owned by the caller (release with heap_free); null when calloc fails, the
// byte count overflows, or the armed fault says so. Counted like heap_alloc.
// Pages of a large block that are never written cost no resident memory
// where the allocator hands out fresh pages.
void* heap_alloc_zeroed(std::size_t count, std::size_t size);
// Releases a block from heap_alloc or heap_alloc_zeroed; null is allowed and ignored.
void heap_free(void* block);

// Returns true when the allocation being made now must fail; counts it.
bool allocation_fault_hits();

namespace allocation_fault {
void note_live(long delta);
}

// Returns a new array of n default-initialised T, owned by the caller (release
// with delete_array). Throws std::bad_array_new_length when n is negative or
// its byte size overflows, std::bad_alloc when memory runs out or the armed
// fault says so.
template <class T>
T* new_array(std::int32_t n) {
  if (n < 0 || static_cast<std::size_t>(n) > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
  if (allocation_fault_hits()) throw std::bad_alloc();
  T* array = new T[static_cast<std::size_t>(n)];
  allocation_fault::note_live(+1);
  return array;
}

// Releases an array from new_array; null is allowed.
template <class T>
void delete_array(T* array) {
  if (array != nullptr) allocation_fault::note_live(-1);
  delete[] array;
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
// Bookkeeping of new_array/delete_array; not for other callers.
void note_live(long delta);
}  // namespace allocation_fault

}  // namespace bendwise
