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

# Header-only Debian libraries for the cross-build, one folder each: adding the
# host's /usr/include as a whole would mix in the Linux C headers.
#   bendwise::cli11  (CLI/CLI.hpp)   bendwise::nlohmann_json  (nlohmann/json.hpp)
function(bendwise_host_header_library target folder probe)
  if(TARGET ${target})
    return()
  endif()
  set(link_root ${CMAKE_BINARY_DIR}/host_headers/${folder})
  if(NOT EXISTS /usr/include/${folder}/${probe})
    return()
  endif()
  file(MAKE_DIRECTORY ${link_root})
  if(NOT EXISTS ${link_root}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${link_root}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${link_root}
                                             INTERFACE_INCLUDE_DIRECTORIES ${link_root})
endfunction()
if(CMAKE_CROSSCOMPILING)
  bendwise_host_header_library(bendwise::cli11 CLI CLI.hpp)
  bendwise_host_header_library(bendwise::nlohmann_json nlohmann json.hpp)
endif()
