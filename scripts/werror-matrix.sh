#!/usr/bin/env bash
# Builds the tree with warnings as errors in every supported configuration:
# GCC and clang, each Debug and Release, with the tests; and the module
# alone (host off, no Node.js needed) with Ninja and with Make. Build only,
# side by side; each tree's log is build/werror/NAME.log, and a tree that
# failed is kept beside it.
#   werror-matrix.sh [BUILD_ROOT]      (default: build/werror in the checkout)
# Exit status 0 when every configuration built.
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="${1:-$repo/build/werror}"
mkdir -p "$root"
cpus="$(nproc)"
# Four large trees and two small ones share the processors.
jobs="${TOLV_JOBS:-$(( cpus / 4 > 1 ? cpus / 4 : 1 ))}"

# NAME C CXX BUILD_TYPE GENERATOR extra options...
configs=(
  "gcc-debug gcc g++ Debug Ninja -DTOLV_TESTS=ON -DTOLV_WITH_PLAYER=ON"
  "gcc-release gcc g++ Release Ninja -DTOLV_TESTS=ON -DTOLV_WITH_PLAYER=ON"
  "clang-debug clang clang++ Debug Ninja -DTOLV_TESTS=ON -DTOLV_WITH_PLAYER=ON"
  "clang-release clang clang++ Release Ninja -DTOLV_TESTS=ON -DTOLV_WITH_PLAYER=ON"
  "module-ninja gcc g++ Release Ninja -DTOLV_WITH_HOST=OFF"
  "module-make gcc g++ Release Unix_Makefiles -DTOLV_WITH_HOST=OFF"
)

build_one() {
  local name="$1" cc="$2" cxx="$3" type="$4" generator="${5//_/ }"; shift 5
  local dir="$root/$name" log="$root/$name.log" start=$SECONDS
  rm -f "$root/$name.result"
  {
    # Debug without -g: the same warnings, a fraction of the disk.
    CC="$cc" CXX="$cxx" cmake -S "$repo" -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE="$type" \
      -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DTOLV_WERROR=ON "$@" &&
      cmake --build "$dir" -j "$jobs"
  } >"$log" 2>&1
  local status=$?
  # A tree that built has told what it had to; only a failed one is kept.
  [[ $status -ne 0 ]] || rm -rf "$dir"
  echo "$name $status $((SECONDS - start))" >"$root/$name.result"
}

start=$SECONDS
for config in "${configs[@]}"; do
  # shellcheck disable=SC2086
  build_one $config &
done
wait
failed=()
for config in "${configs[@]}"; do
  name="${config%% *}" status=1 seconds=0
  [[ -f "$root/$name.result" ]] && read -r name status seconds <"$root/$name.result"
  if [[ $status == 0 ]]; then
    echo "werror: $name built in ${seconds} s"
  else
    echo "werror: $name FAILED (${seconds} s); the end of $root/$name.log:"
    grep -E 'error:|Error' "$root/$name.log" | head -20
    failed+=("$name")
  fi
done
echo "werror: $(( ${#configs[@]} - ${#failed[@]} )) of ${#configs[@]} configurations built in $((SECONDS - start)) s"
((${#failed[@]} == 0))
