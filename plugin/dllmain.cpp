// The DLL's own part of start-up. The plug-in keeps no per-thread state, so
// it asks Windows not to call in for every thread the host starts and ends,
// and does nothing else. The identifier's static initialiser has run before
// this (plugin/msvc_start/dll_start.cpp), and the module's exit list runs
// after its detach.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
