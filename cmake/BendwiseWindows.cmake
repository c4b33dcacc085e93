# Pieces of the Windows cross-build that the mingw-w64 toolchain lacks.

# xmllite: the import library, when mingw-w64 has none (Debian's 10.0 ships the
# header only), made with dlltool from cmake/windows/xmllite.def. Linking the
# name "xmllite" then takes this target.
if(WIN32 AND NOT TARGET xmllite)
  find_library(BENDWISE_XMLLITE_LIBRARY xmllite)
  if(BENDWISE_XMLLITE_LIBRARY)
    add_library(xmllite UNKNOWN IMPORTED GLOBAL)
    set_target_properties(xmllite PROPERTIES IMPORTED_LOCATION ${BENDWISE_XMLLITE_LIBRARY})
  else()
    find_program(BENDWISE_DLLTOOL NAMES ${CMAKE_CXX_COMPILER_TARGET}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
    set(def ${CMAKE_CURRENT_LIST_DIR}/windows/xmllite.def)
    set(lib ${CMAKE_BINARY_DIR}/import/libxmllite.a)
    add_custom_command(OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/import
      COMMAND ${BENDWISE_DLLTOOL} --input-def ${def} --output-lib ${lib} --machine i386:x86-64
      DEPENDS ${def} VERBATIM)
    add_custom_target(xmllite_import DEPENDS ${lib})
    add_library(xmllite STATIC IMPORTED GLOBAL)
    set_target_properties(xmllite PROPERTIES IMPORTED_LOCATION ${lib})
    add_dependencies(xmllite xmllite_import)
  endif()
endif()

# The Microsoft-ABI binaries of the windows-msvc preset's build: the product
# bendwise.dll, the bridge through which this build's reference host reaches
# it, and the loader tests' fixture modules. This build makes no plug-in
# module of its own; scripts/test.sh builds windows-msvc first.
set(BENDWISE_MSVC_BUILD ${PROJECT_SOURCE_DIR}/build/windows-msvc CACHE PATH "The windows-msvc preset's build")
function(bendwise_msvc_import name relative)
  set(file ${BENDWISE_MSVC_BUILD}/${relative})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: build the windows-msvc preset first "
                        "(cmake --preset windows-msvc && cmake --build --preset windows-msvc)")
  endif()
  add_library(${name} MODULE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${file})
endfunction()
bendwise_msvc_import(bendwise plugin/bendwise.dll)
bendwise_msvc_import(refhost_msabi_bridge refhost/module/bridge/refhost_msabi_bridge.dll)
foreach(fixture modifier english_only broken_text declining no_exports)
  bendwise_msvc_import(win_fixture_${fixture} tests/msabi/win_fixture_${fixture}.dll)
endforeach()
