# Checks shared by the install tests: an installed prefix runs the example
# and a headless configure. Sourced; written to the work folder as
# support.sh so a namespace that hides the checkout still has it.
run_example() {
  local prefix="$1" out
  out="$("$prefix/bin/tolv" run "$prefix/share/tolv/examples/welcome.node.json" \
           --globals "$prefix/share/tolv/examples/welcome.globals.json")"
  grep -qx 'userName = Ada' <<<"$out" || { echo "unexpected run output:"; echo "$out"; return 1; }
  grep -qx 'exit: done' <<<"$out" || { echo "no exit taken:"; echo "$out"; return 1; }
}

# Adds a pair in the movie (typed into the two fields, Add, Configure) and
# checks that the saved file holds it.
configure_headless() {
  local prefix="$1" node="$2" steps shown
  local folder; folder="$(dirname "$node")"
  "$prefix/bin/tolv" new "$node" --name Relocated --pair Greeting=Hello --force
  steps="$folder/steps.json"
  cat >"$steps" <<'JSON'
[{"op":"click","x":243,"y":289},{"op":"type","text":"Level"},
 {"op":"click","x":243,"y":321},{"op":"type","text":"7"},
 {"op":"click","x":189,"y":352},{"op":"click","x":207,"y":459}]
JSON
  TMPDIR="$folder" "$prefix/bin/tolv" configure "$node" --headless --script "$steps" --wait 10
  shown="$("$prefix/bin/tolv" show "$node")"
  grep -q 'Level' <<<"$shown" || { echo "the pair added in the movie was not saved:"; echo "$shown"; return 1; }
}
