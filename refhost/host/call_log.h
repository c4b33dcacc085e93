#pragma once
// The log of every host call the plug-in makes, and the fault injector that
// makes the k-th call throw.
//
// Tests compare the log against the expected order of calls, and walk every k
// to check that the plug-in cleans up whichever call fails.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/mat4f.h"
#include "host/uuid_value.h"
#include "host/vec3f.h"

namespace bendwise {

// One logged call: which interface, which object (e.g. "stream#2"), which
// operation, and its arguments as text (floats with 9 significant digits).
struct host_call {
  std::string interface_name;
  std::string object;
  std::string operation;
  std::string args;
  bool reference_operation = false;  // AddRef or Release: never faulted
  bool threw = false;                // the fault injector threw from this call

  // Returns "interface.operation(args)".
  std::string text() const;
  // Returns "interface.operation".
  std::string name() const;
};

// The exception that an armed call log throws.
class injected_fault : public std::runtime_error {
 public:
  explicit injected_fault(const std::string& what) : std::runtime_error(what) {}
};

class call_log {
 public:
  // Logs a host operation; throws injected_fault when this is the armed call.
  // The call is logged (marked threw) before the throw.
  void call(const char* interface_name, const std::string& object, const char* operation, std::string args);
  // The same with the arguments made by args(), only where the log keeps
  // the call or throws from it: with recording off, a call that cannot fire
  // is only counted. Every host operation logs this way, so that a host that
  // keeps no log (the refhost program, the benchmarks) formats nothing.
  template <class Args>
  void call_lazily(const char* interface_name, const std::string& object, const char* operation, Args args) {
    const bool fires = armed_at_ != 0 && !fired_ && faultable_since_arming_ + 1 == armed_at_;
    if (!recording_ && !fires) {
      ++faultable_since_arming_;
      return;
    }
    call(interface_name, object, operation, args());
  }
  // Logs AddRef or Release: counted in the log, never in the fault countdown
  // (a Release runs while the plug-in unwinds and must not throw).
  void reference(const char* interface_name, const std::string& object, const char* operation);

  // Makes the k-th faultable call from now (k >= 1) throw; one shot. k = 0 disarms.
  void arm_fault(std::size_t k);
  // Returns true when the armed fault has been thrown.
  bool fault_fired() const { return fired_; }
  // Returns the number of faultable calls since the log was created, cleared or armed.
  std::size_t faultable_calls() const { return faultable_since_arming_; }

  // Returns every call in order; the log owns them.
  const std::vector<host_call>& calls() const { return calls_; }
  // Returns "interface.operation" of every call, reference operations included when asked.
  std::vector<std::string> names(bool with_reference_operations = false) const;
  // Returns the number of calls named "interface.operation".
  std::size_t count(const std::string& name) const;
  // Forgets every call and disarms the fault.
  void clear();

  // With recording off, calls are counted (and the armed fault still fires)
  // but not kept: a host that runs the command many times on large lines
  // and never reads its log (the refhost program). On by default.
  void set_recording(bool on) { recording_ = on; }
  bool recording() const { return recording_; }

  // The log keeps at most this many calls (the first ones; those after are
  // counted in dropped()), so that a long run cannot grow it without bound:
  // a call takes about 200 bytes, so the default holds about 50 MB.
  static constexpr std::size_t default_limit = std::size_t(1) << 18;
  void set_limit(std::size_t calls) { limit_ = calls; }
  // Returns the number of calls not kept because the log was full.
  std::size_t dropped() const { return dropped_; }

 private:
  void keep(host_call c);

  std::vector<host_call> calls_;
  bool recording_ = true;
  std::size_t limit_ = default_limit;
  std::size_t dropped_ = 0;
  std::size_t armed_at_ = 0;
  std::size_t faultable_since_arming_ = 0;
  bool fired_ = false;
};

// Argument formatting for the log: one text per argument, joined by ", ".
std::string log_arg(std::int32_t v);
std::string log_arg(bool v);
std::string log_arg(float v);
std::string log_arg(const vec3f& v);
std::string log_arg(const mat4f& m);
std::string log_arg(const uuid_value& u);
std::string log_text(const char* text);  // quoted, or null
std::string log_pointer(const void* p);  // "null" or "ptr"

inline std::string log_args() { return std::string(); }
template <class First, class... Rest>
std::string log_args(const First& first, const Rest&... rest) {
  std::string s = log_arg(first);
  if constexpr (sizeof...(rest) > 0) s += ", " + log_args(rest...);
  return s;
}

}  // namespace bendwise
