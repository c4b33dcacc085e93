// The entry point of a DLL built for the Microsoft C++ ABI: static
// initialisers when the module is loaded, then the module's DllMain; at
// unload (and when loading fails) DllMain first, then the module's exit list.
#include <windows.h>

#include "plugin/msvc_start/start.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH && !bendwise::msvc_start::run_initialisers()) {
    bendwise::msvc_start::run_exit_list();
    return FALSE;
  }
  const BOOL ok = DllMain(module, reason, reserved);
  if (reason == DLL_PROCESS_DETACH || (reason == DLL_PROCESS_ATTACH && !ok)) bendwise::msvc_start::run_exit_list();
  return ok;
}
