#pragma once
// buffer<T>: one heap block of n trivial T, owned for the length of a scope.
//
// The block comes from the allocation seam (heap_alloc), so a test that arms
// the seam reaches every buffer of the fit, and it is freed by the destructor
// on every path out of the scope, an exception included. Move-only: a buffer
// can be handed out of the function that made it, never copied.
#include <stddef.h>
#include <stdint.h>

#include "numerics/allocation.h"
#include "numerics/failure.h"

namespace bendwise {

template <class T>
class buffer {
  static_assert(__is_trivial(T), "buffer holds trivial elements only");

 public:
  buffer() = default;
  // Takes n T with indeterminate contents. Throws out_of_memory when n is
  // negative, its byte size overflows, memory runs out or the armed fault says so.
  explicit buffer(int32_t n) { acquire(n, false); }
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  buffer(buffer&& other) : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  buffer& operator=(buffer&& other) {
    if (this != &other) {
      reset();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  ~buffer() { reset(); }

  // Returns a buffer of n T that all read as zero bits (+0.0, 0, null);
  // throws as the constructor does.
  static buffer zeroed(int32_t n) {
    buffer b;
    b.acquire(n, true);
    return b;
  }

  // Returns the elements, still owned by the buffer; null when empty.
  T* data() { return data_; }
  const T* data() const { return data_; }
  // Returns the number of elements.
  int32_t size() const { return size_; }
  T& operator[](ptrdiff_t i) { return data_[i]; }
  const T& operator[](ptrdiff_t i) const { return data_[i]; }

  // Leaves room for n T at least: the block it has where that holds n (its
  // contents kept), else n new T of indeterminate contents, the old block
  // freed first so that the two are never held at once. For storage reused
  // call after call. Throws as the constructor does.
  void make_room(int32_t n) {
    if (size_ >= n && data_ != nullptr) return;
    reset();
    acquire(n, false);
  }

  // Frees the block now; the buffer is empty afterwards.
  void reset() {
    heap_free(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  void acquire(int32_t n, bool zero) {
    if (n < 0 || static_cast<size_t>(n) > static_cast<size_t>(-1) / sizeof(T)) fail_out_of_memory();
    // One element at least: an empty buffer is still a block of its own.
    const size_t count = n == 0 ? 1 : static_cast<size_t>(n);
    void* block = zero ? heap_alloc_zeroed(count, sizeof(T)) : heap_alloc(count * sizeof(T));
    if (block == nullptr) fail_out_of_memory();
    data_ = static_cast<T*>(block);
    size_ = n;
  }

  T* data_ = nullptr;
  int32_t size_ = 0;
};

}  // namespace bendwise
