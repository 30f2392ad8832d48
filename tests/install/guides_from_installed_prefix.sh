#!/usr/bin/env bash
# The guides' Linux commands, run as written against an installed prefix
# with the checkout and the build tree out of reach: a node module built
# from the installed example, run, given a node file, validated and tested;
# the host program built and run on it and on the installed Brimvale.
#   guides_from_installed_prefix.sh BUILD_DIR SOURCE_DIR GENERATOR
# Exit 77 (skipped) when the checkout cannot be hidden (needs root and
# unshare).
set -euo pipefail
build="$1" source="$2" generator="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ $(id -u) -ne 0 ]] || ! command -v unshare >/dev/null; then
  echo "skipped: hiding the checkout needs root and unshare"; exit 77
fi
work="$(mktemp -d /tmp/tolv-guides.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
docs="$work/prefix/share/doc/tolv-brimvale/docs"
for guide in writing-a-node-module embedding-the-host; do
  bash "$here/guide_blocks.sh" "$docs/$guide.md" sh >"$work/$guide.sh"
  [[ -s "$work/$guide.sh" ]] || { echo "$guide.md: no commands found"; exit 1; }
done

# The build files the guides show are the examples' own, line for line.
examples="$work/prefix/share/tolv/examples"
for pair in writing-a-node-module:counter_module embedding-the-host:embedding_host; do
  guide="${pair%%:*}" example="${pair#*:}"
  bash "$here/guide_blocks.sh" "$docs/$guide.md" cmake >"$work/$guide.cmake"
  [[ -s "$work/$guide.cmake" ]] || { echo "$guide.md: no CMake excerpt found"; exit 1; }
  while IFS= read -r line; do
    grep -qxF -- "$line" "$examples/$example/CMakeLists.txt" ||
      { echo "$guide.md shows a line $example/CMakeLists.txt does not hold: $line"; exit 1; }
  done <"$work/$guide.cmake"
done

hide="mount -t tmpfs none '$source'"
case "$build" in "$source"/*) ;; *) hide="$hide && mount -t tmpfs none '$build'";; esac
set +e
unshare --mount --propagation private bash -euo pipefail -c "
  $hide
  [[ -z \"\$(ls -A '$source')\" ]]
  cd '$work'
  export PREFIX='$work/prefix' CMAKE_GENERATOR='$generator'
  bash -euxo pipefail writing-a-node-module.sh >module.log 2>&1
  bash -euxo pipefail embedding-the-host.sh >host.log 2>&1
" </dev/null
rc=$?
set -e
if [[ $rc -ne 0 ]]; then
  for log in module host; do [[ -f "$work/$log.log" ]] && tail -n 40 "$work/$log.log"; done
  echo "a guide's command failed (status $rc)"; exit 1
fi
expect() {  # LOG PATTERN WHAT
  grep -qE "$2" "$work/$1.log" || { tail -n 40 "$work/$1.log"; echo "missing from the $1 guide's output: $3"; exit 1; }
}
expect module '^visits = 42$' "the run of the counter node"
expect module '^exit: done$' "the exit of the counter node"
expect module '^  Count +int-list +\[0\]$' "the new node file's count"
expect module '^  CounterName +text +"clicks"$' "the new node file's counter name"
expect module '(^|[^0-9])0 failed' "a clean validation"
expect module '100% tests passed' "the module's own tests"
expect host '^userName = Ada$' "the host program's run of Brimvale"
expect host '^visits = 42$' "the host program's run of the counter"
echo "guides: every command ran from the installed prefix alone"
