#!/usr/bin/env bash
# Cross-builds the framework, the host library, the module and the unit tests
# as 32-bit Windows binaries (MinGW-w64) and runs the tests under Wine.
#
#   scripts/test-windows.sh [NATIVE_BUILD [WINDOWS_BUILD]]
#
# NATIVE_BUILD (or $TOLV_NATIVE_BUILD, default build/linux) is a configured
# and built Linux tree: the configuration movie is taken from its
# resources/Config.swf, since the movie tools run on the build machine.
# WINDOWS_BUILD (or $TOLV_WINDOWS_BUILD, default build/windows) is the cross
# tree; it holds its own Wine prefix, made afresh on each run. CTest's
# output is also written to WINDOWS_BUILD.ctest.log. Installs the cross
# compiler and Wine when they are missing; a missing Wine is an error.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "${1:-}" in
  -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
native="${1:-${TOLV_NATIVE_BUILD:-$repo/build/linux}}"
build="${2:-${TOLV_WINDOWS_BUILD:-$repo/build/windows}}"
jobs="${TOLV_JOBS:-8}"
runner="$repo/scripts/wine-test-runner.sh"

fail() { echo "test-windows: $*" >&2; exit 1; }

have_tools() {
  command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 &&
    command -v i686-w64-mingw32-windres >/dev/null 2>&1 &&
    command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1 &&
    [[ -x /usr/lib/wine/wine ]]   # the 32-bit loader (package wine32)
}

if ! have_tools; then
  echo "test-windows: installing the MinGW-w64 cross compiler and Wine"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || fail "not root and no sudo: cannot install g++-mingw-w64-i686-posix wine wine32"
    sudo=(sudo)
  fi
  "${sudo[@]}" dpkg --add-architecture i386
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    g++-mingw-w64-i686-posix wine wine32
  have_tools || fail "the cross compiler or Wine (wine, wine32) is still missing after the install"
fi

movie="$native/resources/Config.swf"
[[ -f "$movie" ]] || fail "$movie is missing: build the Linux tree $native first"
movie="$(cd "$(dirname "$movie")" && pwd)/Config.swf"

mkdir -p "$build"
build="$(cd "$build" && pwd)"
prefix="$build/wine-prefix"

# A fresh prefix, and no server of an earlier run left on it.
"$runner" --prefix "$prefix" --stop
rm -rf "$prefix" "$prefix.runner".*
trap '"$runner" --prefix "$prefix" --stop' EXIT

echo "test-windows: configuring $build"
cmake -S "$repo" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DTOLV_WINE_PREFIX="$prefix" \
  -DTOLV_CONFIG_SWF="$movie" \
  -DTOLV_WERROR=ON -DTOLV_TESTS=ON -DTOLV_BUILD_BENCHMARKS=OFF -DTOLV_BROWSER_TESTS=OFF \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; fail "configure failed"; }

echo "test-windows: building"
cmake --build "$build" -j "$jobs"

echo "test-windows: ctest under Wine"
set +e
# Wine itself has been seen, rarely, to crash at process exit after a test
# passed; one retry keeps that from failing the run while a real failure
# still fails twice.
(cd "$build" && ctest --output-on-failure --timeout 300 -j "$jobs" --repeat until-pass:2) 2>&1 | tee "$build.ctest.log"
rc=${PIPESTATUS[0]}
set -e
exit "$rc"
