// A DLL that exercises the Microsoft-ABI start-up layer (plugin/msvc_start)
// for the test host's start_up group: a static object built when the module
// loads and destroyed when it is unloaded, a frame larger than a page (the
// stack probe), and an allocation that cannot succeed.
#include <stddef.h>
#include <stdint.h>

#include "numerics/failure.h"

namespace {

int* detach_flag = nullptr;
char* volatile kept = nullptr;  // the allocation escapes, so it cannot be elided

struct lifetime {
  int built;
  lifetime() : built(0x5EED) {}
  // Runs from the module's own exit list at FreeLibrary: the host's flag is still there.
  ~lifetime() {
    if (detach_flag != nullptr) *detach_flag = 1;
  }
};
lifetime module_lifetime;

}  // namespace

extern "C" {

// Returns 0x5EED when the static initialiser ran at load.
__declspec(dllexport) int probe_built() { return module_lifetime.built; }

// The static object's destructor will set *flag to 1.
__declspec(dllexport) void probe_watch_unload(int* flag) { detach_flag = flag; }

// A 64 KiB frame, every byte written: the compiler calls __chkstk before it
// lowers the stack pointer. Returns the sum of the bytes written.
__declspec(dllexport) uint32_t probe_large_frame(uint32_t seed) {
  volatile unsigned char frame[65536];
  for (size_t i = 0; i < sizeof frame; ++i) frame[i] = static_cast<unsigned char>(seed + i);
  uint32_t sum = 0;
  for (size_t i = 0; i < sizeof frame; ++i) sum += frame[i];
  return sum;
}

// Returns 1 when operator new of an impossible size throws out_of_memory
// (msvcrt's own would return null), 0 when it returns, 2 for another exception.
__declspec(dllexport) int probe_new_fails() {
  try {
    volatile size_t huge = static_cast<size_t>(-1) / 2;
    kept = new char[huge];
    delete[] kept;
    return 0;
  } catch (const bendwise::out_of_memory&) {
    return 1;
  } catch (...) {
    return 2;
  }
}

}  // extern "C"
