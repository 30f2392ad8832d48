# Install rules: `cmake --install` lays out a prefix that runs from wherever
# it is moved to, since every file is found relative to the installed ones.
#
# Linux (a host tree):
#   bin/tolv                               the command (RPATH $ORIGIN/../lib)
#   lib/libTolvWorkFlow.so, libTolvHost.so the registry and the reference host
#   lib/libtolv_framework.a, libtolv_platform.a  value types, lock, Win32 subset
#   lib/tolv/modules/Brimvale.so           the module folder tolv searches
#   lib/tolv/flash_player/                 driver, bridge movie, npm packages
#   lib/cmake/TolvWorkFlow/                find_package(TolvWorkFlow), with
#                                          tolv_add_node_module
#   include/tolv/framework, registry, platform, host  the headers a host needs
#   share/tolv/examples                    the example node, the example module
#                                          and the host program (sources)
#   share/doc/tolv-brimvale                README, file format, docs/ guides
#   share/man/man1, share/{bash-completion,zsh,fish}/...  manual pages, completion
# Each file belongs to the component "runtime" (what runs) or "dev" (what a
# host project builds against), the Debian packages tolv-brimvale and
# tolv-brimvale-dev (TolvPackage.cmake).
# Windows (the module for a host vendor): Brimvale.dll, TolvWorkFlow.dll,
#   tolv.exe and the MinGW runtime DLLs at the top, import library and
#   static libraries in lib/, headers in include/, the package and its
#   toolchain file, the guides, the example module, README.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)
# The documentation goes to the folder of the package that holds it.
set(tolv_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tolv-brimvale)

# Headers are included rooted at include/tolv once installed.
target_include_directories(tolv_platform PUBLIC $<INSTALL_INTERFACE:include/tolv>)

if(WIN32)
  set(tolv_bin_dir .)
  set(tolv_module_dir .)
else()
  set(tolv_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(tolv_module_dir lib/tolv/modules)
endif()

install(TARGETS TolvWorkFlow tolv_framework tolv_platform EXPORT TolvWorkFlowTargets
  RUNTIME DESTINATION ${tolv_bin_dir} COMPONENT runtime
  LIBRARY DESTINATION lib COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION lib COMPONENT dev)
install(TARGETS Brimvale LIBRARY DESTINATION ${tolv_module_dir} RUNTIME DESTINATION ${tolv_module_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/framework/ DESTINATION include/tolv/framework COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/registry/work_flow_factory.h DESTINATION include/tolv/registry COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/platform/win32.h DESTINATION include/tolv/platform COMPONENT dev)

# The reference host, for host vendors (Linux): TolvWorkFlow::TolvHost and
# its headers, which state each object's contract.
if(TARGET TolvHost AND NOT WIN32)
  install(TARGETS TolvHost EXPORT TolvWorkFlowTargets LIBRARY DESTINATION lib COMPONENT runtime NAMELINK_COMPONENT dev)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/ DESTINATION include/tolv/host COMPONENT dev
    FILES_MATCHING PATTERN "*.h")
  # The platform headers the host headers include.
  install(FILES ${PROJECT_SOURCE_DIR}/platform/files.h ${PROJECT_SOURCE_DIR}/platform/child_process.h
    DESTINATION include/tolv/platform COMPONENT dev)
  set(TOLV_PACKAGE_HAS_HOST ON)
else()
  set(TOLV_PACKAGE_HAS_HOST OFF)
endif()

install(EXPORT TolvWorkFlowTargets NAMESPACE TolvWorkFlow:: DESTINATION lib/cmake/TolvWorkFlow COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/TolvWorkFlowConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TolvWorkFlowConfig.cmake INSTALL_DESTINATION lib/cmake/TolvWorkFlow)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TolvWorkFlowConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvWorkFlowConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TolvWorkFlowConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/TolvNodeModule.cmake ${CMAKE_CURRENT_LIST_DIR}/TolvResources.cmake
  DESTINATION lib/cmake/TolvWorkFlow COMPONENT dev)
# tolv_add_node_module's export lists and version record.
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/node_module DESTINATION lib/cmake/TolvWorkFlow COMPONENT dev)

if(WIN32)
  # The runtime DLLs the two DLLs import (libstdc++ is linked statically
  # into them), and libstdc++-6.dll, which a program or module built with a
  # plain MinGW-w64 toolchain imports: the folder then runs on a Windows
  # system with nothing else installed.
  foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll libstdc++-6.dll)
    find_file(tolv_runtime_${dll} ${dll} PATHS ${TOLV_MINGW_RUNTIME_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT tolv_runtime_${dll})
      message(FATAL_ERROR "${dll} not found in ${TOLV_MINGW_RUNTIME_DIRS}: the Windows package needs it")
    endif()
    install(FILES ${tolv_runtime_${dll}} DESTINATION .)
  endforeach()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/README-windows.txt DESTINATION . RENAME README.txt)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/mingw-toolchain.cmake DESTINATION .)
  # The module author's guide and its example, built against this folder.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs)
  install(FILES ${PROJECT_SOURCE_DIR}/host/dictionary_file_format.md DESTINATION host)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/counter_module DESTINATION examples)
  # The validator, to check the module (or any other) where it is unpacked.
  if(TARGET tolv)
    install(TARGETS tolv RUNTIME DESTINATION .)
  endif()
  return()
endif()

if(TARGET tolv)
  install(TARGETS tolv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The manual pages and the completion tools/tolv writes, where man and
  # each shell look for them.
  set(tolv_help_dir ${PROJECT_BINARY_DIR}/help)
  install(DIRECTORY ${tolv_help_dir}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR})
  install(FILES ${tolv_help_dir}/completion/tolv.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME tolv)
  install(FILES ${tolv_help_dir}/completion/_tolv DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${tolv_help_dir}/completion/tolv.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()
if(TOLV_WITH_PLAYER)
  set(tolv_player_dir lib/tolv/flash_player)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/host/flash_player/driver.mjs DESTINATION ${tolv_player_dir})
  install(FILES ${TOLV_FLASH_BRIDGE_FILE} DESTINATION ${tolv_player_dir})
  # The driver's own npm packages (no development ones), as npm installed
  # them from the lock file.
  foreach(package playwright-core @ruffle-rs/ruffle)
    get_filename_component(scope_dir ${package} DIRECTORY)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/node_modules/${package}
      DESTINATION ${tolv_player_dir}/node_modules/${scope_dir} USE_SOURCE_PERMISSIONS)
  endforeach()
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tolv/examples)
# The documentation goes to the folder of the package that holds it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/host/dictionary_file_format.md
  DESTINATION ${tolv_doc_dir})
# The guides, where their links to ../host/ still find the file format.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${tolv_doc_dir}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/host/dictionary_file_format.md DESTINATION ${tolv_doc_dir}/host)
