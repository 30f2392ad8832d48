#!/usr/bin/env bash
# The main job: set up, build, and run the bundled example node with tolv.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$repo/scripts/install-deps.sh"
mkdir -p "$repo/build"
bash "$repo/scripts/build.sh" "$repo/build/linux"
exec "$repo/build/linux/bin/tolv" run "$repo/examples/welcome.node.json" \
  --globals "$repo/examples/welcome.globals.json"
