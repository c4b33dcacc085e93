#pragma once
// A 128-bit identifier held as four 32-bit words in text order (not the byte
// order of a Windows GUID).
#include <stdint.h>

namespace bendwise {

struct uuid_value {
  uint32_t w0, w1, w2, w3;
};

inline bool operator==(const uuid_value& a, const uuid_value& b) {
  return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}
inline bool operator!=(const uuid_value& a, const uuid_value& b) { return !(a == b); }

// The host's base identifier: the default component identifier and the three
// extra identifiers of every attribute stream the plug-in creates.
inline constexpr uuid_value host_base_uuid{0x00000000u, 0x53B811D9u, 0xBCFF000Au, 0x95BACEB2u};

}  // namespace bendwise
