# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix or win32 thread
# model both work: the plug-in starts no threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BENDWISE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${BENDWISE_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${BENDWISE_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER  ${BENDWISE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BENDWISE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine; scripts/wine-run sets up a private prefix in the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
