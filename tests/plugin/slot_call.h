#pragma once
// Calls a virtual operation by its place in the table of virtual operations,
// as the host does, rather than by name.
//
// GNU C++ ABI only (Linux and mingw-w64): a pointer to a virtual member
// function is the pair {1 + byte offset of the slot, this adjustment}. Going
// through a member-function pointer lets the compiler apply the member calling
// convention (hidden result pointer and all) for the given signature.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bendwise::testing {

// Slot numbers of the component's table under the GNU ABI: the virtual
// destructor takes two slots (complete and deleting).
inline constexpr int slot_query_interface = 0;
inline constexpr int slot_add_ref = 1;
inline constexpr int slot_release = 2;
inline constexpr int slot_complete_destructor = 3;
inline constexpr int slot_deleting_destructor = 4;
inline constexpr int slot_is_interface = 5;
inline constexpr int slot_plugin_first = 6;              // plugin operation 1
inline constexpr int slot_modifier_first = 6 + 200;      // modifier operation 1
inline constexpr int slot_count = 6 + 200 + 200;         // 405 operations, 406 slots

inline int plugin_slot(int k) { return slot_plugin_first + k - 1; }
inline int modifier_slot(int k) { return slot_modifier_first + k - 1; }

template <class R, class Class, class... A>
R call_slot(Class* object, int slot, A... args) {
  using member = R (Class::*)(A...);
  struct raw_member {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } raw{static_cast<std::uintptr_t>(slot) * sizeof(void*) + 1, 0};
  static_assert(sizeof(member) == sizeof(raw_member), "GNU ABI member-function pointer layout expected");
  member m;
  std::memcpy(&m, &raw, sizeof m);
  return (object->*m)(args...);
}

// The same with the signature spelled out, for operations that take references:
// call_slot_as<char*(char*, shape_class&)>(object, slot, out, shape).
template <class Signature>
struct slot_signature;
template <class R, class... A>
struct slot_signature<R(A...)> {
  template <class Class, class... Given>
  static R call(Class* object, int slot, Given&&... args) {
    using member = R (Class::*)(A...);
    struct raw_member {
      std::uintptr_t ptr;
      std::ptrdiff_t adj;
    } raw{static_cast<std::uintptr_t>(slot) * sizeof(void*) + 1, 0};
    member m;
    std::memcpy(&m, &raw, sizeof m);
    return (object->*m)(static_cast<Given&&>(args)...);
  }
};
template <class Signature, class Class, class... Given>
auto call_slot_as(Class* object, int slot, Given&&... args) {
  return slot_signature<Signature>::call(object, slot, static_cast<Given&&>(args)...);
}

}  // namespace bendwise::testing
