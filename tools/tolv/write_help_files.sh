#!/usr/bin/env bash
# Writes tolv's manual pages and shell completion into DIR, from tolv's own
# definitions:  write_help_files.sh TOLV DIR
#   DIR/man/man1/tolv.1.gz, tolv-COMMAND.1.gz
#   DIR/completion/tolv.bash, _tolv (zsh), tolv.fish
set -euo pipefail
tolv="$1" dir="$2"
# A sanitizer tree's tolv writes the pages too; its leak report is for the
# tests, not for this step.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
rm -rf "$dir/man" "$dir/completion"
mkdir -p "$dir/man/man1" "$dir/completion"
for page in tolv $("$tolv" --internal-completion names); do
  name=$([[ $page == tolv ]] && echo tolv || echo "tolv-$page")
  "$tolv" --internal-man-page "$page" | gzip -9n >"$dir/man/man1/$name.1.gz"
done
"$tolv" --internal-completion bash >"$dir/completion/tolv.bash"
"$tolv" --internal-completion zsh >"$dir/completion/_tolv"
"$tolv" --internal-completion fish >"$dir/completion/tolv.fish"
touch "$dir/stamp"
