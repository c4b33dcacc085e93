# Cross-build for 64-bit Windows with Debian's mingw-w64.
#
# The posix thread model: GoogleTest needs std::mutex and std::condition_variable,
# which the win32 model of GCC 12 lacks. Its runtime (libwinpthread) is linked
# statically like libgcc and libstdc++ (-static below), so no binary needs a
# mingw DLL beside it; the system import libraries stay import libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BENDWISE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${BENDWISE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BENDWISE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${BENDWISE_MINGW_PREFIX}-windres)

foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${BENDWISE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine; scripts/wine-run sets up a private prefix in the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
