#pragma once
// The reference counting of every counted host object: AddRef and Release go
// to the ledger instead of deleting the object (the host owns the storage).
#include <cstdint>
#include <string>

#include "refhost/host/host_context.h"

namespace bendwise {

template <class Interface>
class counted_object : public Interface {
 public:
  std::uint32_t AddRef() override {
    context_.log.reference(interface_name_, label(), "AddRef");
    const std::uint32_t n = context_.references.add_ref(id_);
    this->ref_count = static_cast<std::int32_t>(n);
    return n;
  }
  std::uint32_t Release() override {
    context_.log.reference(interface_name_, label(), "Release");
    bool last = false;
    const std::uint32_t n = context_.references.release(id_, &last);
    this->ref_count = static_cast<std::int32_t>(n);
    if (last) on_last_release();
    return n;
  }

  // Returns the object's name in the call log and the ledger ("stream#2").
  const std::string& label() const { return context_.references.entry(id_).label; }
  // Returns the object's ledger entry.
  const reference_entry& references() const { return context_.references.entry(id_); }
  // Records one counted reference handed out and returns this object.
  Interface* hand_out() {
    context_.references.hand_out(id_);
    this->ref_count = static_cast<std::int32_t>(context_.references.entry(id_).outstanding());
    return this;
  }

 protected:
  // borrowable: the object stays usable through borrowed pointers after its
  // counted references are gone (shapes), so no use after release is recorded.
  counted_object(host_context& context, const char* interface_name, const char* short_name, bool borrowable = false)
      : context_(context),
        interface_name_(interface_name),
        id_(context.references.enter(interface_name, short_name)),
        borrowable_(borrowable) {}

  // Logs an operation of this object (may throw the injected fault), its
  // arguments' text made by args() only where the log keeps the call
  // (call_log::call_lazily), and records a use after release when every
  // reference has gone.
  template <class Args>
  void log_call(const char* operation, Args args) {
    log_call_as(interface_name_, operation, args);
  }
  // The same for an operation of another interface of this object (host_line of a shape).
  template <class Args>
  void log_call_as(const char* interface_name, const char* operation, Args args) {
    if (!borrowable_ && context_.references.entry(id_).released()) context_.references.use_after_release(id_);
    context_.log.call_lazily(interface_name, label(), operation, args);
  }
  // Called when the last outstanding reference is released.
  virtual void on_last_release() {}

  host_context& context_;
  const char* interface_name_;
  std::size_t id_;
  bool borrowable_;
};

}  // namespace bendwise
