#pragma once
// The label of the dialog's segment-count field.
#include <stddef.h>
#include <stdint.h>

namespace bendwise {

// Writes label, then largest in decimal, then ")" into out (size bytes,
// size >= 1), as "%s%d)" would, cut at size - 1 bytes and always
// null-terminated; returns out. The plug-in formats no other text, and the
// host ABI's C library has no snprintf that terminates a cut text.
char* format_prompt(char* out, size_t size, const char* label, int32_t largest);

}  // namespace bendwise
