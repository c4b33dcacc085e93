# Flags and libraries of the Microsoft-ABI build (toolchain cmake/clang-msvc.cmake).
#
# C++ in the Microsoft ABI (-fms-compatibility), with exceptions, and without
# thread-safe function-local statics (they need the runtime's TLS support,
# which a module without Microsoft's CRT does not have; the plug-in has one
# thread). No standard headers of the build machine (-nostdlibinc): clang's
# own (stddef.h, stdint.h, float.h, limits.h) and mingw-w64's C headers for
# msvcrt, which expect a GNU compiler (-fgnuc-version) and must not swap in
# mingw's own printf family.
set(BENDWISE_MINGW_HEADERS /usr/x86_64-w64-mingw32/include CACHE PATH "The C headers for msvcrt.dll (Debian's mingw-w64)")
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-fms-compatibility;-fexceptions;-fno-threadsafe-statics;-fno-math-errno;-nostdlibinc;-fgnuc-version=4.2.1>"
  "$<$<COMPILE_LANGUAGE:CXX>:-fcxx-exceptions>")
add_compile_definitions(__USE_MINGW_ANSI_STDIO=0 BENDWISE_EXPORT_TABLE_FROM_DEF)
include_directories(SYSTEM ${BENDWISE_MINGW_HEADERS})
# lld-link through the clang driver, without any default library: every
# binary names its libraries and its entry point.
add_link_options(-fuse-ld=lld -nostdlib)

# Import libraries for the system DLLs, made with llvm-dlltool from the
# checked-in lists of what the modules use (plugin/msvc_start/*.def).
find_program(BENDWISE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(BENDWISE_IMPORT_DIR ${CMAKE_BINARY_DIR}/import)
function(bendwise_import_library name def)
  set(lib ${BENDWISE_IMPORT_DIR}/${name}.lib)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BENDWISE_IMPORT_DIR}
    COMMAND ${BENDWISE_LLVM_DLLTOOL} -m i386:x86-64 -d ${def} -l ${lib}
    DEPENDS ${def} VERBATIM)
  add_custom_target(${name}_import_lib DEPENDS ${lib})
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${lib})
  add_dependencies(${name} ${name}_import_lib)
endfunction()
bendwise_import_library(msvcrt ${PROJECT_SOURCE_DIR}/plugin/msvc_start/msvcrt.def)
bendwise_import_library(kernel32 ${PROJECT_SOURCE_DIR}/plugin/msvc_start/kernel32.def)

# bendwise_resources(TARGET RC_FILE INCLUDE_DIR DEPENDS...): compiles a resource
# script with llvm-rc and links the result into TARGET (lld-link takes .res files).
# The script goes after "--": llvm-rc reads a path such as /check/x.rc as its /C option.
find_program(BENDWISE_LLVM_RC NAMES llvm-rc llvm-rc-14 REQUIRED)
function(bendwise_resources target rc include_dir)
  get_filename_component(stem ${rc} NAME_WE)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}.res)
  add_custom_command(OUTPUT ${res}
    COMMAND ${BENDWISE_LLVM_RC} -no-preprocess /nologo /I ${include_dir} /FO ${res} -- ${rc}
    DEPENDS ${rc} ${ARGN}
    WORKING_DIRECTORY ${include_dir} VERBATIM)
  add_custom_target(${target}_resources DEPENDS ${res})
  add_dependencies(${target} ${target}_resources)
  target_link_options(${target} PRIVATE ${res})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${res})
endfunction()

# bendwise_msvc_binary(TARGET): links TARGET with the start-up layer (plugin/msvc_start) and its
# entry point (DLL or console program) and nothing else.
function(bendwise_msvc_binary target)
  get_target_property(type ${target} TYPE)
  target_link_libraries(${target} PRIVATE bendwise_msvc_start)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE LINKER:/entry:mainCRTStartup LINKER:/subsystem:console)
  else()
    target_link_options(${target} PRIVATE LINKER:/entry:_DllMainCRTStartup)
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
  endif()
endfunction()

# None of the Windows SDK libraries that CMake names by default, no C runtime
# selection (no /DEFAULTLIB in the objects, no _DLL), and no manifest.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_MSVC_RUNTIME_LIBRARY "")
# CMake's link rules for this compiler embed a manifest; our binaries carry none.
add_link_options(LINKER:/manifest:no)
foreach(rule CMAKE_C_CREATE_SHARED_MODULE CMAKE_CXX_CREATE_SHARED_MODULE CMAKE_C_CREATE_SHARED_LIBRARY
             CMAKE_CXX_CREATE_SHARED_LIBRARY CMAKE_C_LINK_EXECUTABLE CMAKE_CXX_LINK_EXECUTABLE)
  string(REPLACE "-Xlinker /MANIFEST:EMBED" "" ${rule} "${${rule}}")
endforeach()
