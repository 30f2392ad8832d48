#!/usr/bin/env bash
# Builds the Debian package of the build tree, installs it into this machine
# with dpkg -i, runs the packaged example (and tolv validate on the packaged
# module, where tolv has it), then removes the package again.
#   debian_package.sh BUILD_DIR
# Exit 77 (skipped) when not root: installing a package needs it.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/install_test_support.sh"
if [[ $(id -u) -ne 0 ]]; then echo "skipped: dpkg -i needs root"; exit 77; fi
work="$(mktemp -d /tmp/tolv-deb.XXXXXX)"
package=tolv-brimvale
cleanup() { dpkg -r "$package" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
(cd "$build" && cpack -G DEB -B "$work") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/*.deb)"
dpkg-deb --field "$deb" Depends | grep -q chromium || { echo "$deb: Chromium is not a declared dependency"; exit 1; }
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
run_example /usr
if /usr/bin/tolv --help 2>/dev/null | grep -qw validate; then
  /usr/bin/tolv validate /usr/lib/tolv/modules/Brimvale.so
fi
echo "debian package: $(basename "$deb") installed, example run"
