#pragma once
// Lookups in the plug-in's host-served string table.
#include "host/text_resource.h"

namespace bendwise {

// Returns the text for key from resource's string table, owned by the host
// and valid while resource lives. Throws when the table or the key is missing:
// the command has no fallback text and must not hand the host a null string.
const char* text_for(text_resource* resource, const char* key);

}  // namespace bendwise
