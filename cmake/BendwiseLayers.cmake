# The plug-in's layers: host <- numerics <- fitting <- command <- plugin.
#
# Each layer is a library whose include root holds only its own folder, so
# that a source including a header of a layer above it (or of one it does not
# link) fails to build. A layer links the layers below it that it uses,
# PRIVATE: their headers reach it, and nothing of them reaches its users.
# host/ holds only declarations shared by all (the host interfaces, vec3f,
# mat4f) and is PUBLIC everywhere.

# bendwise_layer_root(TARGET FOLDER [INTERFACE]): gives TARGET an include
# root in the build tree with a link to FOLDER alone.
function(bendwise_layer_root target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  if(ARGN STREQUAL "INTERFACE")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# bendwise_layer(NAME KIND SOURCES src... [USES layer...]): a layer library
# (STATIC, or OBJECT for the plug-in layer, whose objects go whole into the
# module), built like every part of the module.
function(bendwise_layer name kind)
  cmake_parse_arguments(L "" "" "SOURCES;USES" ${ARGN})
  add_library(bendwise_${name} ${kind} ${L_SOURCES})
  bendwise_layer_root(bendwise_${name} ${name})
  target_link_libraries(bendwise_${name} PUBLIC bendwise_host)
  foreach(below ${L_USES})
    target_link_libraries(bendwise_${name} PRIVATE bendwise_${below})
  endforeach()
  if(NOT WIN32)
    # ELF exports everything by default; the module exports its four entry
    # points only (plugin/exports.map and the attribute on them).
    target_compile_options(bendwise_${name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  endif()
endfunction()
