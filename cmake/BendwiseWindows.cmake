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
