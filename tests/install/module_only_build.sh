#!/usr/bin/env bash
# The module and the registry build with a C++ toolchain and CMake alone:
# configured with the host off and Node.js hidden from the path.
#   module_only_build.sh SOURCE_DIR
set -euo pipefail
source="$1"
work="$(mktemp -d /tmp/tolv-module-only.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in cmake ninja c++ g++ gcc cc as ld ar ranlib nm objdump strip; do
  found="$(command -v "$tool" || true)"
  [[ -n "$found" ]] && ln -s "$found" "$work/bin/$tool"
done
if PATH="$work/bin" command -v node >/dev/null 2>&1; then echo "node is still on the path"; exit 1; fi
PATH="$work/bin" cmake -S "$source" -B "$work/build" -G Ninja -DTOLV_WITH_HOST=OFF \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
PATH="$work/bin" cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
for file in Brimvale.so libTolvWorkFlow.so; do
  [[ -f "$work/build/bin/$file" ]] || { echo "$file was not built"; exit 1; }
done
echo "module-only build without Node.js: Brimvale.so and libTolvWorkFlow.so built"
