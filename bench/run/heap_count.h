#pragma once
// The process's heap in use, counted at every malloc, calloc, realloc and
// free of the process (this file's definitions take the place of glibc's
// for the program and the modules it loads, the plug-in's included), and
// its high-water mark since the last reset. Linux and glibc only: it forwards
// to glibc's own __libc_* entries and sizes blocks by malloc_usable_size.
#include <cstddef>

namespace heap_count {
// Returns the bytes in the blocks allocated and not yet freed.
long long live();
// Returns the largest live() since the last reset_peak.
long long peak();
// Sets the high-water mark to the current live().
void reset_peak();
}  // namespace heap_count
