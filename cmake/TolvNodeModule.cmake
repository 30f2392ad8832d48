# tolv_add_node_module(NAME SOURCES source...
#                      [VERSION a.b.c.d] [MOVIE file.swf]
#                      [OUTPUT_NAME name] [OUTPUT_DIRECTORY dir]
#                      [EXPORTS file] [VERSION_RECORD file.rc])
#
# Builds the node module NAME: a loadable shared library (NAME.so, NAME.dll)
# that hosts load and that registers its node types with the registry.
#
# - Exports exactly the creator interface (IFactoryObjectCreator's implicit
#   members and its table of operations): everything is compiled with hidden
#   visibility and linked with a version script on Linux, a .def file on
#   Windows. EXPORTS replaces that list (a .map on Linux, a .def on Windows);
#   a module should never need it. VERSION_RECORD likewise replaces the
#   generated Windows version record with a resource script of its own (for
#   testing a validator against a faulty record).
# - Links the registry TolvWorkFlow (and through it the framework), with no
#   undefined symbol left on Linux.
# - On Windows carries a version record: file and product version VERSION
#   (default: the project's version, padded to four numbers), which must be
#   the version the module's creator answers.
# - MOVIE embeds a configuration movie as resource GUI_INFO #3014.
# - Lands in OUTPUT_DIRECTORY (default: CMAKE_LIBRARY_OUTPUT_DIRECTORY when
#   set, else <build>/modules), one folder to hand to `tolv run --modules` or
#   `tolv validate`. Installed (install(TARGETS NAME ...)) into
#   <prefix>/lib/tolv/modules it finds the registry in <prefix>/lib.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/TolvResources.cmake)
set(_tolv_node_module_files ${CMAKE_CURRENT_LIST_DIR}/node_module)

function(tolv_add_node_module name)
  cmake_parse_arguments(M "" "VERSION;MOVIE;OUTPUT_NAME;OUTPUT_DIRECTORY;EXPORTS;VERSION_RECORD" "SOURCES" ${ARGN})
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tolv_add_node_module(${name}): unexpected arguments: ${M_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT M_SOURCES)
    message(FATAL_ERROR "tolv_add_node_module(${name}): no SOURCES")
  endif()
  if(NOT M_VERSION)
    set(M_VERSION "${PROJECT_VERSION}")
  endif()
  if(NOT M_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "tolv_add_node_module(${name}): VERSION \"${M_VERSION}\" is not 1 to 4 numbers a.b.c.d")
  endif()
  string(REPLACE "." ";" numbers "${M_VERSION}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "tolv_add_node_module(${name}): VERSION \"${M_VERSION}\": ${number} is above 65535")
    endif()
  endforeach()
  if(NOT M_OUTPUT_NAME)
    set(M_OUTPUT_NAME ${name})
  endif()
  if(NOT M_OUTPUT_DIRECTORY)
    if(CMAKE_LIBRARY_OUTPUT_DIRECTORY)
      set(M_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
    else()
      set(M_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules)
    endif()
  endif()

  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${M_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIRECTORY} RUNTIME_OUTPUT_DIRECTORY ${M_OUTPUT_DIRECTORY}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The registry: the installed package's target, or this tree's own.
  if(TARGET TolvWorkFlow::TolvWorkFlow)
    target_link_libraries(${name} PRIVATE TolvWorkFlow::TolvWorkFlow)
  else()
    target_link_libraries(${name} PRIVATE TolvWorkFlow)
  endif()

  if(WIN32)
    if(NOT M_EXPORTS)
      set(M_EXPORTS ${_tolv_node_module_files}/exports.def)
    endif()
    target_sources(${name} PRIVATE ${M_EXPORTS})
    string(REPLACE ";" "," TOLV_VERSION_COMMAS "${numbers}")
    string(REPLACE ";" "." TOLV_VERSION_DOTS "${numbers}")
    set(TOLV_MODULE_NAME ${name})
    set(TOLV_MODULE_FILE ${M_OUTPUT_NAME})
    if(M_VERSION_RECORD)
      set(rc ${M_VERSION_RECORD})
    else()
      set(rc ${CMAKE_CURRENT_BINARY_DIR}/tolv_node_module/${name}_version.rc)
      configure_file(${_tolv_node_module_files}/version.rc.in ${rc} @ONLY)
    endif()
    target_sources(${name} PRIVATE ${rc})
  else()
    if(NOT M_EXPORTS)
      set(M_EXPORTS ${_tolv_node_module_files}/exports.map)
    endif()
    # Installed in <prefix>/lib/tolv/modules, the registry in <prefix>/lib.
    # One RUNPATH for both trees (the registry beside it in the build tree):
    # one changed at install time is padded with an empty entry.
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/../.." BUILD_WITH_INSTALL_RPATH ON)
    target_link_options(${name} PRIVATE "-Wl,--version-script=${M_EXPORTS}" -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${M_EXPORTS})
  endif()
  if(M_MOVIE)
    tolv_add_resource(${name} GUI_INFO "#3014" ${M_MOVIE})
  endif()
endfunction()
