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

function(tolv_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${TOLV_GTEST_LIBS})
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
