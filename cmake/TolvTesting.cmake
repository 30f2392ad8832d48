# tolv_add_gtest(NAME SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program; its cases are registered with CTest one by one.
# Labels: "unit" by default; "threads" marks suites the ThreadSanitizer
# build runs; "browser", "wine", "e2e" mark the slower kinds.
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # Debian ships GoogleTest as source; cross builds compile it themselves.
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(TOLV_GTEST_LIBS gmock_main)
else()
  find_package(GTest REQUIRED)
  set(TOLV_GTEST_LIBS GTest::gmock_main GTest::gtest)
endif()

# Tests include their own helpers rooted at the repository ("tests/support/…")
# and see the layers they test through the targets they link.
add_library(tolv_test_includes INTERFACE)
tolv_folder_includes(tolv_test_includes tests INTERFACE)

function(tolv_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${TOLV_GTEST_LIBS} tolv_test_includes)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 120)
  # A list value does not survive PROPERTIES; set the labels once the
  # discovered tests are known.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
    "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# tolv_add_benchmark(NAME SOURCES ... [LIBS ...] [MIN_TIME S] [TIMEOUT S] [SERIAL])
# One Google Benchmark program, registered with CTest under the label
# "bench" (never in the normal test pass): `ctest -L bench`, or bin/NAME
# directly for the full report. MIN_TIME is each case's minimum time
# (default 0.2 s); SERIAL for one that must have the machine to itself.
function(tolv_add_benchmark name)
  cmake_parse_arguments(B "SERIAL" "MIN_TIME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(B_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tolv_add_benchmark: unexpected arguments: ${B_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT B_MIN_TIME)
    set(B_MIN_TIME 0.2)
  endif()
  if(NOT B_TIMEOUT)
    set(B_TIMEOUT 600)
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark tolv_test_includes)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=${B_MIN_TIME})
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT ${B_TIMEOUT})
  if(B_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL ON)
  endif()
endfunction()
