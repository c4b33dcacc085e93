/*
 * Reads a module file whole and judges from its own header tables whether it is complete and of
 * the right kind. check_module_file opens the path, refuses what is not a regular file or is too
 * large, fills a buffer and hands it to module_image_fault, which picks the ELF or the PE walk. A
 * walk returns an empty string for a good image, else a phrase that starts with a verb, so that
 * check_module_file can put the path before it and throw. The tests inside a walk depend on their
 * order: a range is proved to lie in the buffer before its fields are read.
 */
#include "refhost/module/module_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "refhost/module/module_loader.h"

#if defined(_WIN32)
#include <windows.h>

#include "refhost/module/system_message.h"
#include "refhost/text/utf8_path.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bendwise {
namespace {

// Starts at the last byte, which is the most significant: the bytes 34 12 give 0x12, then 0x1234.
// Going byte by byte, it needs no alignment and does not depend on the host's byte order. The
// caller must have checked the range, and bytes may be at most 8.
std::uint64_t read_le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// True when [offset, offset + length) lies within size bytes (no overflow).
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // The first test keeps the subtraction from wrapping. With offset 90, length 20 and size 100, 20
  // <= 10 fails; adding offset and length instead could wrap past 2^64 for damaged fields and
  // pass.
  return offset <= size && length <= size - offset;
}

std::string number(std::uint64_t v) { return std::to_string(v); }

std::string hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

std::string truncated(const std::string& what, std::uint64_t end, std::uint64_t size) {
  return "is truncated or damaged: " + what + " ends at byte " + number(end) + ", but the file holds " + number(size);
}

std::string elf_fault(const unsigned char* p, std::uint64_t size) {
  // Only the bytes present are compared, so a two-byte file 7f 45 is called truncated rather than
  // a foreign format.
  if (size < 4 && std::memcmp(p, "\x7f" "ELF", size) == 0)
    return "is truncated: " + number(size) + " bytes, shorter than an ELF header";
  if (size < 4 || std::memcmp(p, "\x7f" "ELF", 4) != 0) {
    if (size >= 2 && p[0] == 'M' && p[1] == 'Z') return "is a Windows module (PE), not a Linux shared object";
    return "is not a shared object (it does not start with an ELF header)";
  }
  if (size < 64) return "is truncated: " + number(size) + " bytes, shorter than an ELF header";
  if (p[4] != 2) return "is a 32-bit ELF file; refhost loads 64-bit x86-64 shared objects";
  if (p[5] != 1) return "is a big-endian ELF file; refhost loads little-endian x86-64 shared objects";
  const std::uint64_t type = read_le(p + 16, 2), machine = read_le(p + 18, 2);
  if (machine != 62)
    return "is built for another processor (ELF machine " + number(machine) + "); refhost loads x86-64 modules";
  if (type != 3) {
    const char* kind = type == 1 ? "a relocatable object (.o)" : type == 2 ? "a program" : type == 4 ? "a core dump"
                                                                                                  : "not a module";
    return std::string("is ") + kind + ", not a shared object";
  }
  const std::uint64_t phoff = read_le(p + 32, 8), shoff = read_le(p + 40, 8);
  const std::uint64_t phentsize = read_le(p + 54, 2), phnum = read_le(p + 56, 2);
  const std::uint64_t shentsize = read_le(p + 58, 2), shnum = read_le(p + 60, 2);
  if (phnum == 0) return "is not a loadable shared object (it has no program headers)";
  if (phentsize != 56) return "is damaged: its program headers are " + number(phentsize) + " bytes each, not 56";
  // phnum is a 16-bit field, so phnum * 56 is at most 3669960 and cannot overflow. Once this
  // passes, the loop may read every entry.
  if (!inside(phoff, phnum * 56, size)) return truncated("its program header table", phoff + phnum * 56, size);
  for (std::uint64_t k = 0; k < phnum; ++k) {
    const unsigned char* h = p + phoff + k * 56;
    // The size taken is the one in the file, not the one in memory: a segment with zero-filled
    // data at its end is larger in memory and still complete.
    const std::uint64_t offset = read_le(h + 8, 8), filesz = read_le(h + 32, 8);
    if (!inside(offset, filesz, size)) return truncated("segment " + number(k), offset + filesz, size);
  }
  // Both fields are zero when the file has no section header table, which loading does not need,
  // so such a file passes.
  if (shoff != 0 || shnum != 0) {
    if (shentsize != 64) return "is damaged: its section headers are " + number(shentsize) + " bytes each, not 64";
    if (!inside(shoff, shnum * 64, size)) return truncated("its section header table", shoff + shnum * 64, size);
    for (std::uint64_t k = 0; k < shnum; ++k) {
      const unsigned char* h = p + shoff + k * 64;
      const std::uint64_t stype = read_le(h + 4, 4), offset = read_le(h + 24, 8), length = read_le(h + 32, 8);
      if (stype == 8 /* SHT_NOBITS */ || stype == 0 /* SHT_NULL */) continue;
      if (!inside(offset, length, size)) return truncated("section " + number(k), offset + length, size);
    }
  }
  return std::string();
}

std::string pe_fault(const unsigned char* p, std::uint64_t size) {
  if (size == 1 && p[0] == 'M') return "is truncated: 1 byte, shorter than a DOS header";
  if (size < 2 || p[0] != 'M' || p[1] != 'Z') {
    if (size >= 4 && std::memcmp(p, "\x7f" "ELF", 4) == 0) return "is a Linux shared object (ELF), not a Windows DLL";
    return "is not a Windows DLL (it does not start with an MZ header)";
  }
  if (size < 64) return "is truncated: " + number(size) + " bytes, shorter than a DOS header";
  // The DOS header stores the PE header's offset at 0x3c. The 24 bytes tested next are the 4-byte
  // signature and the 20-byte file header, whose last field is read at pe + 22.
  const std::uint64_t pe = read_le(p + 0x3c, 4);
  if (!inside(pe, 24, size)) return truncated("its PE header", pe + 24, size);
  if (std::memcmp(p + pe, "PE\0\0", 4) != 0) return "is not a Windows DLL (an MZ program without a PE header)";
  const std::uint64_t machine = read_le(p + pe + 4, 2), sections = read_le(p + pe + 6, 2);
  const std::uint64_t optional = read_le(p + pe + 20, 2), characteristics = read_le(p + pe + 22, 2);
  if (machine != 0x8664)
    return "is built for another processor (PE machine " + hex(machine) + "); refhost loads x86-64 modules";
  if ((characteristics & 0x2000) == 0) return "is a program (.exe), not a DLL";
  const std::uint64_t opt = pe + 24;
  // 112 bytes is the fixed part of a PE32+ optional header, before its data directories. With this
  // and the range test below, the reads at opt and opt + 60 stay inside the buffer.
  if (optional < 112) return "is damaged: its optional header is " + number(optional) + " bytes, too short for PE32+";
  if (!inside(opt, optional, size)) return truncated("its optional header", opt + optional, size);
  const std::uint64_t magic = read_le(p + opt, 2);
  if (magic == 0x10b) return "is a 32-bit (PE32) module; refhost loads 64-bit (PE32+) modules";
  if (magic != 0x20b) return "is damaged: its optional header's magic is " + hex(magic) + ", not PE32+";
  const std::uint64_t headers = read_le(p + opt + 60, 4);
  if (headers > size) return truncated("its headers", headers, size);
  const std::uint64_t table = opt + optional;
  if (!inside(table, sections * 40, size)) return truncated("its section table", table + sections * 40, size);
  for (std::uint64_t k = 0; k < sections; ++k) {
    const unsigned char* s = p + table + k * 40;
    const std::uint64_t raw_size = read_le(s + 16, 4), raw_at = read_le(s + 20, 4);
    // A section without raw data has nothing in the file, so its offset is ignored. With raw_at
    // 800, raw_size 512 and a file of 1000 bytes, the message says the section ends at byte 1312.
    if (raw_size != 0 && !inside(raw_at, raw_size, size)) {
      // A section name of exactly eight characters has no terminating zero in the file; the ninth
      // byte here supplies it.
      char name[9] = {};
      std::memcpy(name, s, 8);
      for (char& c : name)
        if (c != 0 && (c < 0x20 || c > 0x7e)) c = '?';
      return truncated("section " + number(k) + " (" + name + ")", raw_at + raw_size, size);
    }
  }
  return std::string();
}

}  // namespace

module_format native_module_format() {
#if defined(_WIN32)
  return module_format::pe32plus_x86_64_dll;
#else
  return module_format::elf64_x86_64_shared_object;
#endif
}

std::string module_image_fault(const unsigned char* image, std::size_t size, module_format format) {
  // Tested first because the prefix comparison in elf_fault would match zero bytes and call an
  // empty file truncated.
  if (size == 0) return "is empty";
  return format == module_format::pe32plus_x86_64_dll ? pe_fault(image, size) : elf_fault(image, size);
}

void check_module_file(const std::string& path) {
  std::vector<unsigned char> bytes;
#if defined(_WIN32)
  const std::wstring wide = utf16_of(path);
  if (wide.empty()) throw module_error(path + ": the path is not valid UTF-8");
  // Folders are looked for before opening, since CreateFileW with these flags fails on one with a
  // message that does not say it is a folder.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) throw module_error(path + ": is a folder, not a module file");
  HANDLE f = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) throw module_error(path + ": cannot read the file: " + system_message(GetLastError()));
  struct closer {
    HANDLE h;
    ~closer() { CloseHandle(h); }
  } guard{f};
  if (GetFileType(f) != FILE_TYPE_DISK) throw module_error(path + ": is a device or a pipe, not a module file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f, &size)) throw module_error(path + ": cannot read the file: " + system_message(GetLastError()));
  if (static_cast<unsigned long long>(size.QuadPart) > max_module_bytes)
    throw module_error(path + ": is " + std::to_string(size.QuadPart) + " bytes, larger than any module");
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t at = 0;
  while (at < bytes.size()) {
    DWORD got = 0;
    // ReadFile counts in a DWORD, so the file is read in pieces of at most 16 MiB (1 << 24); a
    // file of the full 1 GiB takes at least 64 reads.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 24));
    if (!ReadFile(f, bytes.data() + at, want, &got, nullptr))
      throw module_error(path + ": cannot read the file: " + system_message(GetLastError()));
    if (got == 0) break;
    at += got;
  }
  bytes.resize(at);
#else
  // O_NONBLOCK: opening a FIFO with no writer would wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw module_error(path + ": cannot open the file: " + std::strerror(errno));
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } guard{fd};
  struct stat st {};
  // The type and size come from the open descriptor, not from the path, so they describe the very
  // file that is read below.
  if (::fstat(fd, &st) != 0) throw module_error(path + ": cannot read the file: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw module_error(path + ": is a folder, not a module file");
  if (S_ISFIFO(st.st_mode)) throw module_error(path + ": is a FIFO (a named pipe), not a module file");
  if (S_ISSOCK(st.st_mode)) throw module_error(path + ": is a socket, not a module file");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) throw module_error(path + ": is a device, not a module file");
  if (!S_ISREG(st.st_mode)) throw module_error(path + ": is not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > max_module_bytes)
    throw module_error(path + ": is " + std::to_string(st.st_size) + " bytes, larger than any module");
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + at, bytes.size() - at);
    // A signal can interrupt the read before any byte arrives; that is no failure, and the same
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw module_error(path + ": cannot read the file: " + std::strerror(errno));
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  bytes.resize(at);  // a file cut short while read is judged as read
#endif
  const std::string fault = module_image_fault(bytes.data(), bytes.size(), native_module_format());
  if (!fault.empty()) throw module_error(path + ": " + fault);
}

}  // namespace bendwise
