// What a module built for the Microsoft C++ ABI needs from a C/C++ runtime
// and msvcrt.dll does not give: the initialiser tables and a module-local
// exit list, the allocation operators, the floating-point marker, the
// type_info table of virtual operations, the terminate hook, the stack probe
// and the stdio accessor of newer headers.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "numerics/failure.h"
#include "plugin/msvc_start/start.h"

namespace {

using initialiser_c = int (*)(void);
using initialiser_cpp = void (*)(void);

}  // namespace

// The markers around each table. Read-only, like the compiler's own entries;
// the linker keeps the order of the $ suffixes and may pad between entries
// with zeros, so null entries are skipped.
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
extern "C" {
__declspec(allocate(".CRT$XIA")) const initialiser_c bendwise_xi_first = nullptr;
__declspec(allocate(".CRT$XIZ")) const initialiser_c bendwise_xi_last = nullptr;
__declspec(allocate(".CRT$XCA")) const initialiser_cpp bendwise_xc_first = nullptr;
__declspec(allocate(".CRT$XCZ")) const initialiser_cpp bendwise_xc_last = nullptr;
}

namespace {

// The module's exit list. A fixed table: registrations come from static
// objects with destructors, a handful at most, and atexit reports a full
// table as a failure, as the C library may.
constexpr int exit_capacity = 64;
void (*exit_list[exit_capacity])(void);
int exit_count = 0;

}  // namespace

namespace bendwise::msvc_start {

bool run_initialisers() {
  // Through volatile pointers: the compiler sees two distinct objects and
  // would otherwise be entitled to assume the walk ends at once.
  const initialiser_c* volatile xi = &bendwise_xi_first;
  const initialiser_c* const xi_end = &bendwise_xi_last;
  for (const initialiser_c* p = xi + 1; p < xi_end; ++p)
    if (*p != nullptr && (*p)() != 0) return false;
  const initialiser_cpp* volatile xc = &bendwise_xc_first;
  const initialiser_cpp* const xc_end = &bendwise_xc_last;
  for (const initialiser_cpp* p = xc + 1; p < xc_end; ++p)
    if (*p != nullptr) (*p)();
  return true;
}

void run_exit_list() {
  // A destructor that registers another one gets it run too.
  while (exit_count > 0) {
    exit_count = exit_count - 1;
    void (*f)(void) = exit_list[exit_count];
    exit_list[exit_count] = nullptr;
    f();
  }
}

}  // namespace bendwise::msvc_start

extern "C" {

// The module's own atexit, used by the compiler for static destructors; msvcrt's
// would run them at process exit, after the module has been unloaded.
int atexit(void (*f)(void)) {
  if (f == nullptr || exit_count == exit_capacity) return -1;
  exit_list[exit_count] = f;
  exit_count = exit_count + 1;
  return 0;
}

// Tells the linker that floating point is used; the value is never read.
int _fltused = 0;

// Called where an exception would leave a noexcept function.
[[noreturn]] void __std_terminate() { abort(); }

// Headers written for the universal C runtime reach the standard streams
// through __acrt_iob_func; msvcrt.dll has only the older __iob_func, which
// returns its array of FILE (stdin, stdout, stderr).
FILE* __cdecl __iob_func(void);
FILE* __cdecl __acrt_iob_func(unsigned index) { return &__iob_func()[index]; }

}  // extern "C"

namespace {

// type_info's one virtual operation (its deleting destructor). Nothing here
// ever deletes a type_info: the descriptors are static data.
void type_info_destroy(void*, unsigned) {}

}  // namespace

// Every type descriptor the compiler writes for RTTI and exceptions points at
// type_info's table of virtual operations. Matching across modules compares
// the decorated names in the descriptors, never this pointer.
extern "C" const void* const bendwise_type_info_table[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<const void*>(&type_info_destroy)};

// The allocation operators: msvcrt's return null when memory runs out, and
// nothing here may assume that. Failure throws the project's own type.
void* operator new(size_t bytes) {
  void* block = malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) bendwise::fail_out_of_memory();
  return block;
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete[](void* block, size_t) noexcept { free(block); }

// __chkstk: the stack probe that the compiler calls before it lowers the
// stack pointer by more than a page (the size in rax). Windows grows a
// thread's stack one guard page at a time, so every page between the
// caller's stack pointer and the new one is touched in order, top down.
// It changes no register but r10, r11 and the flags: rcx and rax are saved.
__asm__(
    ".text\n"
    ".globl __chkstk\n"
    ".def __chkstk; .scl 2; .type 32; .endef\n"
    "__chkstk:\n"
    "  pushq %rcx\n"
    "  pushq %rax\n"
    "  leaq 24(%rsp), %rcx\n"  // the caller's stack pointer: above our two saves and the return address
    "1:\n"
    "  cmpq $0x1000, %rax\n"
    "  jb 2f\n"
    "  subq $0x1000, %rcx\n"
    "  testq %rcx, (%rcx)\n"
    "  subq $0x1000, %rax\n"
    "  jmp 1b\n"
    "2:\n"
    "  subq %rax, %rcx\n"
    "  testq %rcx, (%rcx)\n"
    "  popq %rax\n"
    "  popq %rcx\n"
    "  ret\n");
