/*
 * Passes malloc and calloc requests through one counter that can turn a chosen request into a null
 * return, and tallies the blocks still held.
 */
#include "numerics/allocation.h"

#include <stdlib.h>

namespace bendwise {

namespace {
// Plain integers: the plug-in runs on the host's one thread.
long fault_at = 0;
long made = 0;
long failed = 0;
long outstanding = 0;
}  // namespace

bool allocation_fault_hits() {
  // Counting comes before the comparison, so after arm(2) the first request passes, the second
  // fails, and later ones pass again.
  made = made + 1;
  if (fault_at != 0 && made == fault_at) {
    failed = failed + 1;
    return true;
  }
  return false;
}

void* heap_alloc(size_t bytes) {
  if (allocation_fault_hits()) return nullptr;
  void* block = malloc(bytes);
  if (block != nullptr) outstanding = outstanding + 1;
  return block;
}

void* heap_alloc_zeroed(size_t count, size_t size) {
  if (allocation_fault_hits()) return nullptr;
  void* block = calloc(count, size);
  if (block != nullptr) outstanding = outstanding + 1;
  return block;
}

void heap_free(void* block) {
  // Failed requests never raised the tally, so releasing their null must not lower it.
  if (block != nullptr) outstanding = outstanding - 1;
  free(block);
}

namespace allocation_fault {
void arm(long k) {
  fault_at = k;
  made = 0;
  failed = 0;
}
void disarm() { arm(0); }
long count() { return made; }
long failures() { return failed; }
long live() { return outstanding; }
}  // namespace allocation_fault

}  // namespace bendwise
