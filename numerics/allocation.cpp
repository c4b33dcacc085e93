#include "numerics/allocation.h"

#include <cstdlib>

namespace bendwise {

namespace {
// Plain integers: the plug-in runs on the host's one thread.
long fault_at = 0;
long made = 0;
long failed = 0;
long outstanding = 0;
}  // namespace

bool allocation_fault_hits() {
  made = made + 1;
  if (fault_at != 0 && made == fault_at) {
    failed = failed + 1;
    return true;
  }
  return false;
}

void* heap_alloc(std::size_t bytes) {
  if (allocation_fault_hits()) return nullptr;
  void* block = std::malloc(bytes);
  if (block != nullptr) outstanding = outstanding + 1;
  return block;
}

void* heap_alloc_zeroed(std::size_t count, std::size_t size) {
  if (allocation_fault_hits()) return nullptr;
  void* block = std::calloc(count, size);
  if (block != nullptr) outstanding = outstanding + 1;
  return block;
}

void heap_free(void* block) {
  if (block != nullptr) outstanding = outstanding - 1;
  std::free(block);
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
void note_live(long delta) { outstanding = outstanding + delta; }
}  // namespace allocation_fault

}  // namespace bendwise
