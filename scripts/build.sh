#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [cmake options...]
# Sets up what is missing first (scripts/install-deps.sh), then builds with
# the player and the tests on; later options override those. TOLV_TARGETS
# (names separated by spaces) builds only those targets and what they need.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
jobs="${TOLV_JOBS:-$(nproc)}"
[[ -n "${TOLV_SKIP_INSTALL_DEPS:-}" ]] || bash "$repo/scripts/install-deps.sh"
mkdir -p "$dir"
cmake -S "$repo" -B "$dir" -G Ninja -DTOLV_WERROR=ON -DTOLV_TESTS=ON -DTOLV_WITH_PLAYER=ON "$@" \
  >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
targets=()
for target in ${TOLV_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"
