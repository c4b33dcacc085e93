// The entry point of a console program built for the Microsoft C++ ABI:
// the arguments from msvcrt, static initialisers, main, the program's exit
// list, then msvcrt's exit (which flushes and closes the streams).
#include <stdlib.h>

#include "plugin/msvc_start/start.h"

extern "C" int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expand_wildcards, int* start_info);

int main(int argc, char** argv);

extern "C" void mainCRTStartup() {
  int argc = 0;
  char** argv = nullptr;
  char** env = nullptr;
  int start_info = 0;
  if (__getmainargs(&argc, &argv, &env, 0, &start_info) != 0) exit(255);
  if (!bendwise::msvc_start::run_initialisers()) exit(255);
  const int status = main(argc, argv);
  bendwise::msvc_start::run_exit_list();
  exit(status);
}
