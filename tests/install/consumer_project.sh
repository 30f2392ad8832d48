#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, checks that every installed
# header compiles on its own from the installed include folder, builds the
# consumer project against it with find_package(TolvWorkFlow) and runs it
# on the installed module.   consumer_project.sh BUILD_DIR GENERATOR
set -euo pipefail
build="$1" generator="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/tolv-consumer.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
# A header that needs one the package does not install fails here.
(cd "$work/prefix/include/tolv" && find . -name '*.h' | sed 's|^\./||' | sort >"$work/headers.txt")
[[ -s "$work/headers.txt" ]] || { echo "no headers installed"; exit 1; }
failed=0
while read -r header; do
  printf '#include "%s"\n' "$header" |
    "${CXX:-c++}" -std=c++17 -fsyntax-only -I"$work/prefix/include/tolv" -x c++ - >"$work/header.log" 2>&1 ||
    { echo "installed header $header does not compile on its own:"; head -n 5 "$work/header.log"; failed=1; }
done <"$work/headers.txt"
[[ $failed -eq 0 ]] || exit 1
cmake -S "$here/consumer" -B "$work/build" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
# Without nlohmann-json a module author still finds the package; a host
# that asks for TolvHost is told what is missing.
examples="$work/prefix/share/tolv/examples"
cmake -S "$examples/counter_module" -B "$work/no-json-module" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >"$work/no-json.log" 2>&1 ||
  { cat "$work/no-json.log"; echo "the package needs nlohmann-json even for a module"; exit 1; }
if cmake -S "$examples/embedding_host" -B "$work/no-json-host" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" \
     -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >"$work/no-json.log" 2>&1 ||
   ! grep -q "TolvHost needs nlohmann-json" "$work/no-json.log"; then
  cat "$work/no-json.log"; echo "a host asking for TolvHost without nlohmann-json was not told why"; exit 1
fi
out="$("$work/build/consumer")"
[[ "$out" == "Brimvale 2.0.0.0, exit done" ]] || { echo "consumer printed: $out"; exit 1; }
echo "consumer project: $out"
