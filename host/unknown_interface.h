#pragma once
// The root of every counted object, on both sides of the plug-in boundary.
//
// Counted host results (dialogs, text resources, streams, held shapes) derive
// from unknown_interface; so does the plug-in's own component. The count is a
// plain integer: the host has one thread and calls everything from it.
#include <stdint.h>

#include "host/iid.h"

namespace bendwise {

inline constexpr int32_t E_NOINTERFACE_STATUS = static_cast<int32_t>(0x80004002u);

class IUnknown {
 public:
  // Returns a status; never hands out another interface here.
  virtual int32_t QueryInterface(const IID& iid, void** out) = 0;
  // Adds a reference; returns the new count.
  virtual uint32_t AddRef() = 0;
  // Drops a reference; returns the new count, destroying the object at 0.
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class unknown_interface : public IUnknown {
 public:
  // Returns E_NOINTERFACE for every id and leaves *out untouched.
  int32_t QueryInterface(const IID&, void**) override { return E_NOINTERFACE_STATUS; }
  uint32_t AddRef() override {
    ref_count = ref_count + 1;
    return static_cast<uint32_t>(ref_count);
  }
  uint32_t Release() override {
    ref_count = ref_count - 1;
    if (ref_count != 0) return static_cast<uint32_t>(ref_count);
    delete this;
    return 0;
  }
  virtual ~unknown_interface() = default;
  // Returns true: the object is a live interface.
  virtual bool is_interface() { return true; }

  // Returns the current count without changing it (bookkeeping for tests).
  int32_t reference_count() const { return ref_count; }

 protected:
  unknown_interface() = default;
  unknown_interface(const unknown_interface&) = delete;
  unknown_interface& operator=(const unknown_interface&) = delete;

  int32_t ref_count = 0;
};

}  // namespace bendwise
