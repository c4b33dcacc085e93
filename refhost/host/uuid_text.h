#pragma once
// The host's own reading and writing of a uuid_value's text form
// ("0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85", words in text order).
//
// Unlike the plug-in's lenient parser this one is strict: the host reads
// identifiers from user files, where a typo must be an error, not a zero digit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/uuid_value.h"

namespace bendwise {

// Returns the 36-character upper-case text form.
std::string uuid_to_text(const uuid_value& u);
// Returns the value, or nothing when the text is not exactly 8-4-4-4-12 hex digits.
std::optional<uuid_value> uuid_from_text(std::string_view text);

// Hashing for unordered containers keyed by identifiers.
struct uuid_hash {
  std::size_t operator()(const uuid_value& u) const {
    const std::uint64_t a = (std::uint64_t(u.w0) << 32 | u.w1) * 0x9E3779B97F4A7C15ull;
    const std::uint64_t b = (std::uint64_t(u.w2) << 32 | u.w3) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(a ^ (b >> 7) ^ (b << 57));
  }
};

}  // namespace bendwise
