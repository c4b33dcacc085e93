// refhost: the command-line Ostrel stand-in (refhost/program/refhost_cli.h).
#include "refhost/program/refhost_cli.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "refhost/text/utf8_path.h"

// The arguments as the user typed them, in UTF-8: the narrow argv holds them
// in the ANSI code page, where "中文.txt" is "??.txt".
int main() {
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (wide == nullptr) return 2;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(bendwise::utf8_of(wide[i]));
  LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return bendwise::refhost_program(argc, argv.data());
}
#else
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // One fit here allocates and frees blocks of many megabytes over and over
  // (a ladder's systems, a measure's curve points). glibc gives such blocks
  // back to the system as soon as they are freed, and the next one comes
  // back as fresh pages, each zeroed at its first touch: at the offered count
  // on 100,000 points, twice the process's peak in page faults. A batch
  // program keeps what it freed for the next block instead.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
  return bendwise::refhost_program(argc, argv);
}
#endif
