#!/usr/bin/env bash
# A long fuzzing campaign: scripts/fuzz.sh TARGET MINUTES [JOBS]
# TARGET is one of the names fuzz/CMakeLists.txt gives its targets (the
# fuzzing tree lists them in fuzz/targets.txt) or "all" (every target side
# by side, one process each). JOBS processes fuzz
# one target together, sharing its corpus (default 1). Builds the fuzzing
# tree build/fuzz with clang first. The corpus grows in
# build/fuzz/corpus/TARGET; findings land in build/fuzz/findings/TARGET/
# (minimise one with: build/fuzz/bin/TARGET_fuzz -minimize_crash=1 FILE,
# then keep it in fuzz/regressions/TARGET/ with a test of its own).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ $# -lt 2 ]]; then
  echo "usage: scripts/fuzz.sh TARGET|all MINUTES [JOBS]" >&2
  exit 2
fi
target="$1" minutes="$2" jobs="${3:-1}"
build="$repo/build/fuzz"
mkdir -p "$repo/build"
CC=clang CXX=clang++ TOLV_JOBS="${TOLV_JOBS:-6}" bash "$repo/scripts/build.sh" "$build" \
  -DTOLV_FUZZ=ON -DTOLV_BUILD_BENCHMARKS=OFF -DTOLV_BROWSER_TESTS=OFF >/dev/null

targets=("$target")
if [[ "$target" == all ]]; then
  mapfile -t targets <"$build/fuzz/targets.txt"
fi
pids=()
for name in "${targets[@]}"; do
  program="$build/bin/${name}_fuzz"
  [[ -x "$program" ]] || { echo "fuzz.sh: no target $name" >&2; exit 2; }
  dict=()
  [[ -f "$repo/fuzz/dict/$name.dict" ]] && dict=(-dict="$repo/fuzz/dict/$name.dict")
  log="$build/campaign-$name.log"
  echo "fuzz.sh: $name for $minutes min with $jobs process(es); log $log"
  extra=()
  ((jobs > 1)) && extra=(-jobs="$jobs" -workers="$jobs")
  # Each target in a folder of its own: with JOBS > 1 libFuzzer writes a
  # fuzz-N.log per process into the current folder.
  mkdir -p "$build/campaign-$name"
  (cd "$build/campaign-$name" && rm -f fuzz-*.log &&
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$repo/fuzz/run_target.sh" "$program" $((minutes * 60)) "$repo/fuzz" "$name" "$build" \
    "${dict[@]}" "${extra[@]}") >"$log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  name="${targets[$i]}"
  if wait "${pids[$i]}"; then result=passed; else result=FAILED; status=1; fi
  log="$build/campaign-$name.log"
  # With several processes each writes its own log (the main log repeats
  # their final figures); with one, the main log is all there is.
  shopt -s nullglob
  logs=("$build/campaign-$name"/fuzz-*.log)
  shopt -u nullglob
  ((${#logs[@]})) || logs=("$log")
  execs=$(cat "${logs[@]}" | awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}')
  cov=$(cat "${logs[@]}" | awk '/^#[0-9]+.*cov:/ {line = $0} END {print line}' |
        sed -E 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/')
  echo "fuzz.sh: $name $result: $execs executions, $cov"
done
exit $status
