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
int main(int argc, char** argv) { return bendwise::refhost_program(argc, argv); }
#endif
