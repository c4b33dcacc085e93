#include "refhost/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "refhost/file_error.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bendwise {

void write_file_atomically(const std::string& path, std::string_view bytes) {
  // A name of our own beside the target, so that the rename stays on one file system.
  std::random_device seed;
  const std::string temporary = path + ".tmp" + std::to_string(seed() % 1000000u);
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) throw file_error(path, 0, std::string("cannot write the file: ") + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
  const int write_errno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    throw file_error(path, 0, std::string("cannot write the file: ") + std::strerror(written ? errno : write_errno));
  }
#if defined(_WIN32)
  // rename does not replace an existing file on Windows; MoveFileEx does, in one step.
  if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    std::remove(temporary.c_str());
    throw file_error(path, 0, "cannot replace the file (error " + std::to_string(GetLastError()) + ")");
  }
#else
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = errno;
    std::remove(temporary.c_str());
    throw file_error(path, 0, std::string("cannot replace the file: ") + std::strerror(e));
  }
#endif
}

}  // namespace bendwise
