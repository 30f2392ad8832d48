#!/usr/bin/env bash
# The README as a newcomer meets it: a fresh clone of the checkout, then
# every ```sh block of the README run as written, in order, in one shell at
# the clone's top (so a block sees what the ones before it made); then
# every "$ " command of the ```console blocks, each expected to exit as its
# shown output says (1 when a check failed, else 0). The two set-up
# commands at the top (run-example.sh, test-all.sh) are the test command's
# own and not run here; untagged, ```text and ```cmake blocks are not
# commands. Set-up is done already: the clone borrows the checkout's npm
# packages and skips install-deps.sh.
#   readme_blocks.sh SOURCE_DIR
set -euo pipefail
source="$1"
git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || { echo "skipped: $source is no git checkout to clone"; exit 77; }
[[ -z "$(git -C "$source" status --porcelain --untracked-files=no)" ]] ||
  echo "note: the clone holds the last commit; what is not committed is not tried"
work="$(mktemp -d /tmp/tolv-readme.XXXXXX)"
trap 'rm -rf "$work"' EXIT
git clone -q --no-hardlinks "$source" "$work/clone"
ln -s "$source/node_modules" "$work/clone/node_modules"
cd "$work/clone"
export TOLV_SKIP_INSTALL_DEPS=1 TOLV_JOBS="${TOLV_JOBS:-4}"

awk -v out="$work/blocks.sh" -v console="$work/console.txt" '
  /^```/ { if (kind == "") { kind = substr($0, 4); if (kind == "") kind = "none"; n++; next }
           kind = ""; next }
  kind == "sh" { print > out }
  kind == "console" && /^\$ / { print substr($0, 3) > console; status = 0; next }
  kind == "console" && / [1-9][0-9]* failed/ { print "#expect 1" > console }
' README.md
[[ -s "$work/blocks.sh" ]] || { echo "the README has no sh block"; exit 1; }
echo "=== the README's sh blocks"
cat "$work/blocks.sh"
if ! bash -euo pipefail "$work/blocks.sh" >"$work/blocks.log" 2>&1; then
  tail -40 "$work/blocks.log"
  echo "a README block failed (above, the end of its output)"
  exit 1
fi

echo "=== the README's console commands"
command=""
run_console() {
  local expected="$1"
  [[ -n $command ]] || return 0
  local status=0
  bash -c "$command" >"$work/console.log" 2>&1 || status=$?
  if [[ $status -ne $expected ]]; then
    cat "$work/console.log"
    echo "README: '$command' exited $status, its shown output says $expected"
    exit 1
  fi
  echo "ok ($status): $command"
}
expected=0
while IFS= read -r line; do
  if [[ $line == "#expect 1" ]]; then expected=1; continue; fi
  run_console "$expected"
  command="$line" expected=0
done <"$work/console.txt"
run_console "$expected"
echo "README: every sh block and console command runs as written from a fresh clone"
