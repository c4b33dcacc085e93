#include "bench/run/heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's own allocator, under the names it exports beside malloc and free.
// (The declarations of <malloc.h> and <cstdlib> are noexcept in C++, so the
// definitions below are too.)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void added(void* block) {
  if (block == nullptr) return;
  const long long size = static_cast<long long>(malloc_usable_size(block));
  const long long now = live_bytes.fetch_add(size) + size;
  long long seen = peak_bytes.load();
  while (now > seen && !peak_bytes.compare_exchange_weak(seen, now)) {
  }
}

void removed(void* block) {
  if (block != nullptr) live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(block)));
}

}  // namespace

namespace heap_count {
long long live() { return live_bytes.load(); }
long long peak() { return peak_bytes.load(); }
void reset_peak() { peak_bytes.store(live_bytes.load()); }
}  // namespace heap_count

extern "C" {

void* malloc(std::size_t bytes) noexcept {
  void* block = __libc_malloc(bytes);
  added(block);
  return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  void* block = __libc_calloc(count, size);
  added(block);
  return block;
}

void* realloc(void* old, std::size_t bytes) noexcept {
  // The old block's size is read before realloc may free it.
  const long long before = old == nullptr ? 0 : static_cast<long long>(malloc_usable_size(old));
  void* block = __libc_realloc(old, bytes);
  if (block == nullptr && bytes != 0) return nullptr;  // the old block stands
  live_bytes.fetch_sub(before);
  added(block);
  return block;
}

void free(void* block) noexcept {
  removed(block);
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t bytes) noexcept {
  void* block = __libc_memalign(alignment, bytes);
  added(block);
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept { return memalign(alignment, bytes); }

int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, bytes);
  if (block == nullptr && bytes != 0) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"
