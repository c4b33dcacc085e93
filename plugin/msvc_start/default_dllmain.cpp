// The DllMain of a DLL that has none of its own (test fixtures): it accepts
// every notification and does nothing. A DLL that defines DllMain never links this.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
