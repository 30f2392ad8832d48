# Loaded by CMake after its Windows-GNU platform rules (see the toolchain
# file): shared libraries keep their target names, as Windows DLLs do.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
