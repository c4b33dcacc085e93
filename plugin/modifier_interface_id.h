#pragma once
// The identifier of the modifier interface kind: the only kind this plug-in offers.
#include "host/iid.h"

namespace bendwise {

// 50E47D63-8922-11D1-9A00-00C04FCC9C26 in the COM byte layout; has_interface
// compares all sixteen bytes.
inline constexpr IID modifier_interface_id{
    {0x63, 0x7D, 0xE4, 0x50, 0x22, 0x89, 0xD1, 0x11, 0x9A, 0x00, 0x00, 0xC0, 0x4F, 0xCC, 0x9C, 0x26}};

}  // namespace bendwise
