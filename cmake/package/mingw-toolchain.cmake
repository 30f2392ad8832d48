# A CMake toolchain file for building against this folder with the MinGW-w64
# cross compiler (Debian: g++-mingw-w64-i686-posix):
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=<this folder>/mingw-toolchain.cmake
# find_package(TolvWorkFlow) then finds the package here with no other
# setting. The folder is a search root of its own: a cross toolchain
# re-roots every search path below its roots, and without this one
# CMAKE_PREFIX_PATH=<this folder> would be looked for below the compiler's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
