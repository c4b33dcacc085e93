// The DLL's entry point. The plug-in keeps no per-thread state, so it asks
// Windows not to call in for every thread the host starts and ends; all other
// start-up (the identifier) is the C++ runtime's static initialisation, which
// the CRT's own entry point runs before this function.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
