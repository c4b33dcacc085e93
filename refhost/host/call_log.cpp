/*
 * Counts host calls, keeps a bounded record of them and can turn one chosen call into an
 * exception. Faultable operations advance the countdown even when nothing is recorded, while
 * reference operations bypass it. Both kinds are stored through keep(), which enforces the limit.
 */
#include "refhost/host/call_log.h"

#include <cstdio>

#include "refhost/host/uuid_text.h"

namespace bendwise {

std::string host_call::text() const { return name() + "(" + args + ")"; }
std::string host_call::name() const { return interface_name + "." + operation; }

void call_log::call(const char* interface_name, const std::string& object, const char* operation, std::string args) {
  ++faultable_since_arming_;
  // The count was just raised, so after arm_fault(3) the third call fires; fired_ makes it one
  // shot.
  const bool fire = armed_at_ != 0 && !fired_ && faultable_since_arming_ == armed_at_;
  if (!recording_ && !fire) return;
  host_call c{interface_name, object, operation, std::move(args), false, fire};
  if (fire) {
    fired_ = true;
    // The text must be built before c is moved from. With a full log the call is only counted as
    // dropped, yet the throw still happens.
    const std::string what = "injected fault at host call " + std::to_string(armed_at_) + ": " + c.text();
    keep(std::move(c));
    throw injected_fault(what);
  }
  keep(std::move(c));
}

void call_log::reference(const char* interface_name, const std::string& object, const char* operation) {
  if (!recording_) return;
  keep(host_call{interface_name, object, operation, std::string(), true, false});
}

void call_log::keep(host_call c) {
  if (calls_.size() >= limit_) {
    ++dropped_;
    return;
  }
  calls_.push_back(std::move(c));
}

void call_log::arm_fault(std::size_t k) {
  armed_at_ = k;
  faultable_since_arming_ = 0;
  fired_ = false;
}

std::vector<std::string> call_log::names(bool with_reference_operations) const {
  std::vector<std::string> out;
  for (const host_call& c : calls_)
    if (with_reference_operations || !c.reference_operation) out.push_back(c.name());
  return out;
}

std::size_t call_log::count(const std::string& name) const {
  std::size_t n = 0;
  // Reference operations count here too, unlike in names() by default.
  for (const host_call& c : calls_) n += c.name() == name ? 1 : 0;
  return n;
}

void call_log::clear() {
  calls_.clear();
  dropped_ = 0;
  // Also restarts the faultable count; the recording switch and the limit keep their settings.
  arm_fault(0);
}

std::string log_arg(std::int32_t v) { return std::to_string(v); }
std::string log_arg(bool v) { return v ? "true" : "false"; }
std::string log_arg(float v) {
  char buf[32];
  // Nine significant digits are enough to tell any two different finite floats apart.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}
std::string log_arg(const vec3f& v) { return "(" + log_arg(v.x) + ", " + log_arg(v.y) + ", " + log_arg(v.z) + ")"; }
std::string log_arg(const mat4f& m) {
  std::string s = "[";
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) s += (r || c ? " " : "") + log_arg(m.m[r][c]);
  return s + "]";
}
std::string log_arg(const uuid_value& u) { return uuid_to_text(u); }
std::string log_text(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }
std::string log_pointer(const void* p) { return p ? "ptr" : "null"; }

}  // namespace bendwise
