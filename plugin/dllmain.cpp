// The DLL's entry point. The plug-in keeps no per-thread state, so it asks
// Windows not to call in for every thread the host starts and ends; all other
// start-up (the identifier) is the C++ runtime's static initialisation, which
// the CRT's own entry point runs before this function. At unload it only hands
// back what the statically linked C++ runtime took (below).
#include <windows.h>

// No TLS directory in the image. The loader refuses DisableThreadLibraryCalls
// for a module with static TLS (it leaves the module's thread notifications on
// and the call fails), and mingw-w64's DLL start-up code gives every DLL a TLS
// directory: its DllMainCRTStartup refers to this callback pointer, which
// pulls in the CRT's tlssup.o (the TLS directory, and TLS callbacks that run
// on every thread). The plug-in has no thread-local data of its own and
// mingw's GCC keeps __thread data in emulated TLS, on the heap, so the CRT's
// TLS set-up has nothing to do here. Defining the pointer as null keeps
// tlssup.o out of the link; the start-up code skips a null callback.
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

#if defined(__GLIBCXX__)
// Frees the emergency exception-allocation pool of the statically linked
// libstdc++ (libsupc++/eh_alloc.cc; about 70 KB that its static constructor
// takes from the heap and nothing else gives back).
namespace __gnu_cxx {
void __freeres() noexcept;
}
#endif

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
#if defined(__GLIBCXX__)
  // A host that loads and unloads the plug-in would otherwise lose the pool
  // on every FreeLibrary. Only then (reserved is null): at process exit other
  // threads may have been stopped anywhere, and the memory goes anyway. No
  // code of the module runs after its detach, so nothing can use the pool.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) __gnu_cxx::__freeres();
#endif
  return TRUE;
}
