# GoogleTest: Debian's installed package natively; for the Windows cross-build
# it is compiled from the sources that Debian's googletest package installs.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Recent googletest defines these names itself; older releases do not.
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# bendwise_add_test(NAME SOURCES src... [LIBS lib...] [ARGS arg...] [SHARDS n])
# One executable, one CTest test; under the Windows build CTest runs it with Wine.
# With SHARDS, n CTest tests NAME_0 ... NAME_(n-1), each running its share of
# the cases (GoogleTest's own sharding), so that a long suite runs on several
# processors: the program's suite takes six minutes under the sanitizers.
function(bendwise_add_test name)
  cmake_parse_arguments(T "" "SHARDS" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} bendwise_test_support GTest::gtest_main GTest::gmock)
  if(T_SHARDS)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(k RANGE ${last})
      add_test(NAME ${name}_${k} COMMAND ${name} ${T_ARGS})
      set_tests_properties(${name}_${k} PROPERTIES ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${k}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  endif()
endfunction()
