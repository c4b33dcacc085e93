# Cross-build for 64-bit Windows in the Microsoft C++ ABI, the ABI of the
# Ostrel host: Debian's clang with the x86_64-pc-windows-msvc target, lld-link
# and llvm-rc. This machine has no C++ standard library for that ABI and no
# Microsoft C runtime libraries: the binaries import the system's msvcrt.dll
# and kernel32.dll through import libraries made here from checked-in .def
# files, and start through our own entry points (plugin/msvc_start).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(BENDWISE_MSVC_ABI ON)
set(BENDWISE_MSVC_TARGET x86_64-pc-windows-msvc)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${BENDWISE_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${BENDWISE_MSVC_TARGET})
set(CMAKE_RC_COMPILER llvm-rc)
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-ar)

# The compiler checks cannot link a program before our start-up code exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Nothing of the build machine's libraries or headers.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine; scripts/wine-run sets up a private prefix in the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
