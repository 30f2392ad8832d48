#!/usr/bin/env bash
# run_target.sh PROGRAM SECONDS SOURCE_DIR NAME BUILD_DIR [-dict=FILE]
# Replays the committed regression inputs, then fuzzes for SECONDS from the
# seed corpus (new inputs go to BUILD_DIR/corpus/NAME, never to the source
# tree). A finding is written to BUILD_DIR/findings/NAME/ and fails the run.
set -euo pipefail
program="$1" seconds="$2" source="$3" name="$4" build="$5"; shift 5
corpus="$build/corpus/$name" findings="$build/findings/$name"
mkdir -p "$corpus" "$findings"
regressions="$source/regressions/$name"
if [[ -d "$regressions" ]] && compgen -G "$regressions/*" >/dev/null; then
  "$program" -rss_limit_mb=2048 "$regressions"/*
fi
exec "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$corpus" "$source/corpus/$name"
