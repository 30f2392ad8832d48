#!/usr/bin/env bash
# An installed tree runs from wherever it is moved to, with the checkout and
# the build tree out of reach: tolv run on the installed example, and tolv
# configure --headless --script end to end.
#   relocated_install.sh BUILD_DIR SOURCE_DIR
# Exit 77 (skipped) when the source tree cannot be hidden (needs root and
# unshare).
set -euo pipefail
build="$1" source="$2"
if [[ $(id -u) -ne 0 ]] || ! command -v unshare >/dev/null; then
  echo "skipped: hiding the checkout needs root and unshare"; exit 77
fi

work="$(mktemp -d /tmp/tolv-relocated.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/first" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
mv "$work/first" "$work/moved"
cp "$(dirname "${BASH_SOURCE[0]}")/install_test_support.sh" "$work/support.sh"

# Inside a private mount namespace the checkout (and a build tree outside
# it) is an empty folder.
hide="mount -t tmpfs none '$source'"
case "$build" in "$source"/*) ;; *) hide="$hide && mount -t tmpfs none '$build'";; esac
unshare --mount --propagation private bash -euo pipefail -c "
  $hide
  [[ -z \"\$(ls -A '$source')\" ]]
  prefix='$work/moved'
  . '$work/support.sh'
  run_example \"\$prefix\"
  configure_headless \"\$prefix\" '$work/node.json'
" 2>&1
echo "relocated install: example run and headless configure passed"
