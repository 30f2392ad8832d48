# Cross build for 32-bit Windows with MinGW-w64 (POSIX-thread flavour),
# tested under Wine:
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
#         -DTOLV_CONFIG_SWF=<native build>/resources/Config.swf
# Test programs run through scripts/wine-test-runner.sh (the cross-compiling
# emulator), so ctest and gtest_discover_tests work as in the Linux build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TOLV_MINGW_TRIPLE i686-w64-mingw32)
# The -posix compilers: std::thread and std::mutex need winpthreads.
set(CMAKE_C_COMPILER   ${TOLV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${TOLV_MINGW_TRIPLE}-windres)
set(TOLV_MINGW_OBJDUMP ${TOLV_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc stays a shared DLL: a throw from one DLL caught in another
# (ThreadTerminateException out of the module's lock) needs the one unwinder.
# -static-libgcc or -static would end the process at such a throw instead.
# libstdc++ may be static: each binary gets its own copy, and type matching
# across them goes by name on this target.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libstdc++")

# DLLs carry their plain names (Brimvale.dll, TolvWorkFlow.dll): the
# platform defaults ("lib" prefix) are overridden after they are loaded.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/toolchain-i686-w64-mingw32-rules.cmake)

# Where Wine finds the MinGW runtime DLLs (libgcc_s_dw2-1, libwinpthread-1).
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libgcc_s_dw2-1.dll
                OUTPUT_VARIABLE _tolv_libgcc_dll OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(_tolv_libgcc_dll MATCHES "/")
  get_filename_component(_tolv_libgcc_dir "${_tolv_libgcc_dll}" DIRECTORY)
else()
  set(_tolv_libgcc_dir /usr/lib/gcc/${TOLV_MINGW_TRIPLE}/12-posix)
endif()
set(TOLV_MINGW_RUNTIME_DIRS "${_tolv_libgcc_dir}" "/usr/${TOLV_MINGW_TRIPLE}/lib")

# One Wine prefix per build tree, made on first use.
set(TOLV_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
    "Wine prefix that the cross build's tests run in")
set(_tolv_emulator ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test-runner.sh
    --prefix ${TOLV_WINE_PREFIX})
foreach(_dir IN LISTS TOLV_MINGW_RUNTIME_DIRS)
  list(APPEND _tolv_emulator --path ${_dir})
endforeach()
set(CMAKE_CROSSCOMPILING_EMULATOR ${_tolv_emulator})
