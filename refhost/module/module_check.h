#pragma once
// What the loader checks before the system's loader sees a module file.
//
// dlopen and LoadLibrary map a file as its headers describe it: a copy cut
// short maps pages past its end (SIGBUS when they are touched, or a module
// that loads with sections of zeros), a FIFO blocks the open forever, and a
// file of another kind gives a message about its own make-up at best. So the
// loader opens the file itself, without waiting (a FIFO or a device is
// refused for what it is), reads it whole (up to max_module_bytes), and
// checks the image against its own tables:
//   - ELF (Linux): 64-bit, little-endian, x86-64, a shared object (ET_DYN);
//     the program headers and section headers inside the file, with the
//     sizes of their entries as this format defines them; every segment's
//     and every section's bytes in the file (NOBITS sections hold none);
//   - PE (Windows): the MZ header, the "PE\0\0" signature inside the file,
//     x86-64 (machine 0x8664), a DLL, a PE32+ optional header whose size
//     and headers' size fit, a section table inside the file, and every
//     section's raw data in the file.
// The image may still be a module the system refuses (a position-
// independent program, missing libraries): its loader then says why.
#include <cstddef>
#include <string>

namespace bendwise {

enum class module_format { elf64_x86_64_shared_object, pe32plus_x86_64_dll };

// The format of this platform's plug-in modules.
module_format native_module_format();

// Larger files are refused without being read: no module of ours is near it.
constexpr std::size_t max_module_bytes = std::size_t(1) << 30;

// Returns an empty string when the size bytes at image hold a complete
// module of that format, else why they do not, in words ("is truncated: ...").
std::string module_image_fault(const unsigned char* image, std::size_t size, module_format format);

// Opens the file at path without blocking, refuses what is not a regular
// file, reads it and checks it with module_image_fault. Throws module_error
// ("PATH: why") when it is not a complete module of this platform's kind.
void check_module_file(const std::string& path);

}  // namespace bendwise
