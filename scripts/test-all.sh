#!/usr/bin/env bash
# Every test: set up, then build and test the Linux tree, the sanitizer
# trees (address+undefined; thread) and the 32-bit Windows tree under Wine.
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build"
mkdir -p "$build"
bash "$repo/scripts/install-deps.sh" || exit 1
export TOLV_SKIP_INSTALL_DEPS=1

failed_stages=()
total_passed=0
total_failed=0

# count_ctest_log LOG: adds the counts of CTest's summary line in LOG to the
# totals; fails when LOG has none (CTest never reached its end). Every
# stage's CTest run, Wine's included, is read here.
count_ctest_log() {
  local line
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$1" 2>/dev/null | tail -1)
  [[ "$line" =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]] || return 1
  total_failed=$((total_failed + BASH_REMATCH[1]))
  total_passed=$((total_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
}

# ctest_stage NAME DIR [ctest options...]: runs CTest and adds up its counts.
ctest_stage() {
  local name="$1" dir="$2"; shift 2
  local log="$build/$name.ctest.log"
  echo "=== $name: ctest $*"
  (cd "$dir" && ctest --output-on-failure --timeout 300 -j "${TOLV_TEST_JOBS:-8}" "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  if ! count_ctest_log "$log" || ((rc != 0)); then failed_stages+=("$name"); fi
}

build_stage() {
  local name="$1"; shift
  echo "=== $name: build"
  if ! bash "$repo/scripts/build.sh" "$@"; then
    failed_stages+=("$name-build")
    return 1
  fi
}

echo "=== format: clang-format --dry-run -Werror"
bash "$repo/scripts/check-format.sh" || failed_stages+=("format")

if build_stage linux "$build/linux"; then
  ctest_stage linux "$build/linux" -LE bench
fi

if build_stage asan "$build/asan" -DTOLV_SANITIZE=address,undefined -DTOLV_BROWSER_TESTS=OFF; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest_stage asan "$build/asan" -L "unit|e2e"
fi

if build_stage tsan "$build/tsan" -DTOLV_SANITIZE=thread -DTOLV_BROWSER_TESTS=OFF; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest_stage tsan "$build/tsan" -L "threads|e2e"
fi

# Warnings as errors in every supported configuration (build only).
echo "=== werror: GCC and clang, Debug and Release; the module alone with Ninja and Make"
bash "$repo/scripts/werror-matrix.sh" "$build/werror" || failed_stages+=("werror")

# The fuzz targets (clang, libFuzzer, address+undefined): each runs for a
# short bounded time, all side by side; scripts/fuzz.sh runs long campaigns.
export CC=clang CXX=clang++
if build_stage fuzz "$build/fuzz" -DTOLV_FUZZ=ON -DTOLV_BUILD_BENCHMARKS=OFF -DTOLV_BROWSER_TESTS=OFF; then
  TOLV_TEST_JOBS=7 ctest_stage fuzz "$build/fuzz" -L fuzz
fi
unset CC CXX

echo "=== windows: cross build and tests under Wine"
if bash "$repo/scripts/test-windows.sh" "$build/linux" "$build/windows"; then
  count_ctest_log "$build/windows.ctest.log" || failed_stages+=("windows")
else
  count_ctest_log "$build/windows.ctest.log" || true
  failed_stages+=("windows")
fi

echo
if ((${#failed_stages[@]})); then
  echo "Failed stages: ${failed_stages[*]}"
fi
echo "Total: $total_passed passed, $total_failed failed"
((${#failed_stages[@]} == 0))
