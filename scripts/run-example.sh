#!/usr/bin/env bash
# The main job: set up, build what the example needs (tolv and the module),
# and run the bundled example node with tolv. The tree is the one
# scripts/build.sh configures, so a later full build reuses it.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/install-deps.sh"
mkdir -p "$repo/build"
TOLV_TARGETS="tolv Brimvale" bash "$repo/scripts/build.sh" "$repo/build/linux"
exec "$repo/build/linux/bin/tolv" run "$repo/examples/welcome.node.json" \
  --globals "$repo/examples/welcome.globals.json"
