#!/usr/bin/env bash
# The Windows archive as a module author and a host vendor get it, in a
# fresh Wine prefix with no DLL path of the build machine: the author's
# guide's Windows commands, run as written, build the example module against
# the unpacked archive and validate it there with tolv.exe; a consumer
# program built with a plain MinGW-w64 toolchain of its own (shared
# libstdc++, the package named by TolvWorkFlow_DIR) runs from the folder.
#   archive_guide_under_wine.sh BUILD_DIR SOURCE_DIR RUNNER GENERATOR
set -euo pipefail
build="$1" source="$2" runner="$3" generator="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/tolv-win-guide.XXXXXX)"
prefix="$work/wine-prefix"
cleanup() { "$runner" --prefix "$prefix" --stop >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
(cd "$build" && cpack -G ZIP -B "$work/package") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$(ls "$work"/package/*.zip)")
archive="$(cd "$work"/unpacked/*/ && pwd)"
for file in libstdc++-6.dll mingw-toolchain.cmake docs/writing-a-node-module.md \
            examples/counter_module/CMakeLists.txt lib/cmake/TolvWorkFlow/TolvNodeModule.cmake; do
  [[ -f "$archive/$file" ]] || { echo "the archive lacks $file"; exit 1; }
done

# `wine` in the guide: the runner on the fresh prefix, with no --path.
mkdir "$work/bin"
cat >"$work/bin/wine" <<SCRIPT
#!/usr/bin/env bash
PATH='$PATH' exec env -u WINEPATH '$runner' --prefix '$prefix' "\$@"
SCRIPT
chmod +x "$work/bin/wine"

bash "$source/tests/install/guide_blocks.sh" "$archive/docs/writing-a-node-module.md" "sh windows" >"$work/guide.sh"
[[ -s "$work/guide.sh" ]] || { echo "writing-a-node-module.md: no Windows commands found"; exit 1; }
if ! (cd "$work" && ARCHIVE="$archive" CMAKE_GENERATOR="$generator" PATH="$work/bin:$PATH" \
        bash -euxo pipefail guide.sh >guide.log 2>&1 </dev/null); then
  tr -d '\r' <"$work/guide.log" | tail -n 40; echo "a Windows command of the guide failed"; exit 1
fi
tr -d '\r' <"$work/guide.log" | grep -qE '(^|[^0-9])0 failed' ||
  { tr -d '\r' <"$work/guide.log" | tail -n 40; echo "tolv.exe did not pass RunCounter.dll"; exit 1; }

# Built without a static runtime, the module imports libstdc++-6.dll: the
# validation above found it in the archive.
i686-w64-mingw32-objdump -p "$work/counter/build-windows/modules/RunCounter.dll" >"$work/imports.txt"
grep -q 'DLL Name: libstdc++-6.dll' "$work/imports.txt" || { echo "RunCounter.dll was meant to import libstdc++-6.dll"; exit 1; }

# A host vendor's own toolchain: no static runtime, no root for the archive.
cat >"$work/own-toolchain.cmake" <<'CMAKE'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G "$generator" \
  -DCMAKE_TOOLCHAIN_FILE="$work/own-toolchain.cmake" -DTolvWorkFlow_DIR="$archive/lib/cmake/TolvWorkFlow" \
  >"$work/consumer.log" 2>&1 && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; echo "the consumer does not build against the archive"; exit 1; }
cp "$work/consumer/consumer.exe" "$archive/"
out="$(cd "$archive" && "$work/bin/wine" ./consumer.exe </dev/null 2>&1 | tr -d '\r')" ||
  { echo "consumer.exe failed in the unpacked archive: $out"; exit 1; }
[[ "$out" == "Brimvale 2.0.0.0, exit done" ]] || { echo "consumer.exe printed: $out"; exit 1; }
echo "Windows archive: the guide's module validated, a consumer with shared libstdc++ ran, in a fresh prefix"
