#pragma once
// The plug-in's identity and the parsing of an identifier's text form.
#include "host/uuid_value.h"

namespace bendwise {

// The plug-in's identifier: all zero until the module's one static initialiser
// has parsed its text form, never written again after that. It answers
// get_uuid, is the component's component_uuid and keys the segment-count stream.
extern uuid_value plugin_uuid;

// The text that the static initialiser parses into plugin_uuid.
inline constexpr const char plugin_uuid_text[] = "0A2C8F87-A7D2-4ca3-908F-7B25C2BCBB85";

// Returns the identifier in text form 8-4-4-4-12, words taken in text order.
// Reads exactly the 32 digit positions of the first 36 characters (text must
// hold at least 36); the dash positions are never read, and a character that
// is not a hexadecimal digit counts as 0 rather than being an error.
uuid_value parse_uuid(const char* text);

}  // namespace bendwise
