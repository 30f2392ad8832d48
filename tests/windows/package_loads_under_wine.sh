#!/usr/bin/env bash
# The Windows archive as a host vendor gets it: made with cpack, unpacked,
# checked for its files, and the module loaded under Wine from the unpacked
# folder alone (no DLL search path of the build machine).
#   package_loads_under_wine.sh BUILD_DIR CONSUMER_EXE RUNNER WINE_PREFIX
set -euo pipefail
build="$1" consumer="$2" runner="$3" prefix="$4"
work="$(mktemp -d /tmp/tolv-win-package.XXXXXX)"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G ZIP -B "$work") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
archive="$(ls "$work"/*.zip)"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$archive")
folder="$(ls -d "$work"/unpacked/*/)"
for file in Brimvale.dll TolvWorkFlow.dll tolv.exe libgcc_s_dw2-1.dll libwinpthread-1.dll README.txt \
            include/tolv/registry/work_flow_factory.h include/tolv/platform/win32.h \
            lib/libTolvWorkFlow.dll.a lib/cmake/TolvWorkFlow/TolvWorkFlowConfig.cmake; do
  [[ -f "$folder/$file" ]] || { echo "$(basename "$archive"): $file is missing"; exit 1; }
done
cp "$consumer" "$folder/"
out="$(cd "$folder" && env -u WINEPATH "$runner" --prefix "$prefix" "./$(basename "$consumer")" | tr -d '\r')"
[[ "$out" == "Brimvale 2.0.0.0" ]] || { echo "the unpacked module answered: $out"; exit 1; }
# The validator runs from the unpacked folder too, on the module beside it.
(cd "$folder" && env -u WINEPATH "$runner" --prefix "$prefix" ./tolv.exe validate Brimvale.dll \
   --filter '^module\.' --jobs 2 >"$work/validate.log" 2>&1) ||
  { tr -d '\r' <"$work/validate.log"; echo "tolv.exe validate failed in the unpacked folder"; exit 1; }
echo "$(basename "$archive"): unpacked, module loaded under Wine: $out; tolv.exe validates it there"
