#!/usr/bin/env bash
# Prints the shell blocks of a guide whose fence reads exactly ```TAG
# (```sh: Linux steps, ```sh windows: Windows steps), in order, as one
# script.   guide_blocks.sh GUIDE TAG
set -euo pipefail
awk -v tag="$2" '
  inside && /^```$/ { inside = 0; next }
  inside { print; next }
  $0 == "```" tag { inside = 1 }
' "$1"
