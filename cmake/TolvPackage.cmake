# Packages, made with `cpack` in a build tree: a Debian package of the host
# tree on Linux (installed under /usr), a zip archive of the module on
# Windows. Both hold what `cmake --install` lays out (TolvInstall.cmake).
set(CPACK_PACKAGE_NAME tolv-brimvale)
set(CPACK_PACKAGE_VENDOR "Brimvale developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brimvale node module, its reference host and the tolv command")
set(CPACK_PACKAGE_CONTACT "Brimvale developers <brimvale@localhost>")
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Brimvale-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # tolv configure plays the movie in Chromium through Node.js; the
  # dictionary's enciphering is libsodium, its file reader simdjson.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.36), libstdc++6 (>= 12), libsodium23, libsimdjson14, nodejs (>= 18), chromium")
endif()
include(CPack)
