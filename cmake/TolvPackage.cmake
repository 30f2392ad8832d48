# Packages, made with `cpack` in a build tree: Debian packages of the host
# tree on Linux (installed under /usr), a zip archive of the module on
# Windows. Both hold what `cmake --install` lays out (TolvInstall.cmake).
set(CPACK_PACKAGE_NAME tolv-brimvale)
set(CPACK_PACKAGE_VENDOR "Brimvale developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(TOLV_PACKAGE_MAINTAINER "Brimvale developers <maintainers@brimvale.invalid>" CACHE STRING
  "The Maintainer of the Debian packages (name <address>)")
set(CPACK_PACKAGE_CONTACT "${TOLV_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brimvale node module, its reference host and the tolv command")
  set(CPACK_PACKAGE_FILE_NAME Brimvale-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # Three packages: tolv-brimvale (what runs: tolv, the libraries, the
  # module, the player driver, the docs), tolv-brimvale-dev (headers, the
  # CMake package, static libraries, the .so links) and the debug
  # information of both as -dbgsym packages (.ddeb), the binaries stripped.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # CPack strips what it finds unstripped and keeps the debug information
  # for the -dbgsym package: nothing may be stripped before.
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_STRIP_FILES OFF)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tolv-brimvale)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
  # tolv configure plays the movie in Chromium through Node.js; the
  # dictionary's enciphering is libsodium, its file reader simdjson.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libsodium23, libsimdjson14, nodejs (>= 18), chromium")
  # shlibs for the two libraries, and with them the ldconfig trigger
  # (finish_package.sh). Each description's first line is its summary.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Brimvale workflow node module, its reference host and the tolv command
Brimvale is a plug-in module for a workflow host framework. Its one node
type writes a configured list of name and value pairs (literal or looked up
in the host's global dictionary) into the host's Flash renderer, edits its
configuration in an SWF configuration movie, and saves and loads it through
a host dictionary, optionally enciphered.
.
This package holds the module, the registry library modules link
(libTolvWorkFlow), the reference host (libTolvHost) and tolv, the command
that writes, shows, runs and configures node files and validates node
modules, with its manual pages and bash, zsh and fish completion.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME tolv-brimvale-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "tolv-brimvale (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEV_DESCRIPTION
    "Brimvale workflow framework: headers and CMake package for hosts and modules
The headers of the workflow framework's interfaces and value types, the
registry's header, the Win32 subset, the static libraries of the value types
and the platform layer, and the CMake package TolvWorkFlow
(find_package(TolvWorkFlow 2.0)) for building a host or a node module
against the registry of the tolv-brimvale package.")

  # finish_package.sh adds what every Debian package carries (the
  # copyright file, the changelog) and the lintian overrides with reasons.
  set(tolv_debian ${CMAKE_CURRENT_LIST_DIR}/package/debian)
  set(CPACK_POST_BUILD_SCRIPTS ${tolv_debian}/finish_packages.cmake)
endif()
include(CPack)
