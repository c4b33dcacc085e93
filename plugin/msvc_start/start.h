#pragma once
// Start-up and shut-down of a module built for the Microsoft C++ ABI without
// Microsoft's C runtime library (the system's msvcrt.dll gives the C library;
// nothing of Microsoft's static start-up code is on this machine).
//
// The compiler leaves a module's initialisers as pointers in the sections
// .CRT$XI* (C initialisers, returning 0 on success) and .CRT$XC* (C++ static
// initialisers); the linker sorts those sections by name, so the markers this
// layer places in .CRT$XIA/.CRT$XIZ and .CRT$XCA/.CRT$XCZ bracket them.
// Destructors of static objects are registered with atexit, which this layer
// keeps per module: they run when the module is unloaded, not when the
// process ends (by then a FreeLibrary'd module is gone).

namespace bendwise::msvc_start {

// Runs this module's C initialisers, then its C++ static initialisers, in
// link order; returns false when a C initialiser reported failure (the C++
// ones are not run then).
bool run_initialisers();

// Runs and forgets this module's exit list (atexit), last registered first.
void run_exit_list();

}  // namespace bendwise::msvc_start
