#pragma once
// Ownership of one counted host reference for the length of a scope.
//
// release() gives the reference back at the point the command's order asks
// for; a throw from the host's Release then travels on to the command's
// catch-all. When a scope is left by an exception instead, the destructor
// releases and swallows anything the host throws: a second exception during
// unwinding would end the host's process.
namespace bendwise {

template <class T>
class counted_ref {
 public:
  counted_ref() = default;
  explicit counted_ref(T* object) : object_(object) {}
  counted_ref(const counted_ref&) = delete;
  counted_ref& operator=(const counted_ref&) = delete;
  ~counted_ref() {
    try {
      release();
    } catch (...) {
    }
  }

  // Returns the held object, still owned by this holder; null when empty.
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Takes ownership of object (the holder must be empty).
  void reset(T* object) {
    release();
    object_ = object;
  }

  // Releases the reference now (exactly once: the holder forgets it first).
  void release() {
    T* object = object_;
    object_ = nullptr;
    if (object != nullptr) object->Release();
  }

 private:
  T* object_ = nullptr;
};

}  // namespace bendwise
