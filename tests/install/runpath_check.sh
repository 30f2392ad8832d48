#!/usr/bin/env bash
# No program or library of the build tree or of an install may look for
# libraries in the working folder: every RUNPATH/RPATH entry is absolute or
# starts with $ORIGIN (an empty or relative entry is searched from the
# current folder, where anyone may put a libsodium.so.23).
#   runpath_check.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d /tmp/tolv-runpath.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }

checked=0 bad=0
while IFS= read -r -d '' file; do
  [[ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" == '177ELF' ]] || continue
  readelf -h "$file" 2>/dev/null | grep -qE 'Type: +(EXEC|DYN)' || continue
  checked=$((checked + 1))
  while IFS= read -r paths; do
    IFS=':' read -r -a entries <<<"$paths"
    # A trailing ':' makes a last, empty entry that read -a drops.
    [[ "$paths" == *: || -z "$paths" ]] && entries+=("")
    for entry in "${entries[@]}"; do
      case "$entry" in
        /*|'$ORIGIN'|'$ORIGIN/'*) ;;
        *) echo "$file: RUNPATH/RPATH entry '$entry' (of '$paths') is searched from the working folder"; bad=1 ;;
      esac
    done
  done < <(readelf -d "$file" | sed -nE 's/.*\((RUNPATH|RPATH)\).*\[(.*)\]$/\2/p')
done < <(find "$build" "$work/prefix" -type f -print0)
echo "runpath check: $checked ELF programs and libraries read"
[[ $checked -gt 0 ]] || { echo "no ELF file found"; exit 1; }
exit $bad
