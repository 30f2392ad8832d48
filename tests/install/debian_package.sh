#!/usr/bin/env bash
# Builds the Debian packages of the build tree, checks them with lintian,
# installs them into this machine with apt-get, runs the packaged example,
# the manual page, the shell completion and tolv validate on the packaged
# module, then removes them and checks that nothing of them is left.
#   debian_package.sh BUILD_DIR
# Exit 77 (skipped) when not root: installing a package needs it.
set -euo pipefail
build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/install_test_support.sh"
if [[ $(id -u) -ne 0 ]]; then echo "skipped: installing a package needs root"; exit 77; fi
work="$(mktemp -d /tmp/tolv-deb.XXXXXX)"
packages=(tolv-brimvale tolv-brimvale-dev)
# Other trees on this machine may install or remove the same packages: one
# at a time, through this lock.
exec 9>/tmp/tolv-dpkg.lock
cleanup() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
(cd "$build" && cpack -G DEB -B "$work") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/tolv-brimvale_*.deb "$work"/tolv-brimvale-dev_*.deb)
ddeb=("$work"/tolv-brimvale-dbgsym_*.ddeb)
for f in "${debs[@]}" "${ddeb[@]}"; do [[ -f $f ]] || { echo "cpack made no $f"; ls "$work"; exit 1; }; done
dpkg-deb --field "${debs[0]}" Depends | grep -q chromium || { echo "Chromium is not a declared dependency"; exit 1; }

# lintian: every tag is either fixed or overridden with its reason in the
# package (cmake/package/debian/); any tag it shows now is new.
lintian --pedantic "${debs[@]}" "${ddeb[@]}" 2>/dev/null >"$work/lintian.txt" || true
if grep -E '^[EWIPX]: ' "$work/lintian.txt"; then echo "lintian: new tags (above)"; exit 1; fi

# The binaries are stripped; their debug information is in the -dbgsym
# package, found by build id.
tolv_id="$(readelf -n "$work/_CPack_Packages/Linux/DEB/"*/runtime/usr/bin/tolv 2>/dev/null |
  sed -n 's/.*Build ID: //p' | head -1)"
dpkg-deb -c "${ddeb[0]}" >"$work/dbgsym.txt"
grep -q "usr/lib/debug/.build-id/${tolv_id:0:2}/${tolv_id:2}.debug" "$work/dbgsym.txt" ||
  { echo "the -dbgsym package lacks tolv's debug information (build id ${tolv_id:-none})"; exit 1; }

flock -w 600 9 || { echo "cannot take /tmp/tolv-dpkg.lock"; exit 1; }
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; exit 1; }
[[ $(file -b /usr/bin/tolv) == *", stripped"* ]] || { echo "/usr/bin/tolv is not stripped"; exit 1; }
[[ -L /usr/lib/libTolvWorkFlow.so.2 && -L /usr/lib/libTolvWorkFlow.so ]] || { echo "no versioned soname links"; exit 1; }
ldconfig -p >"$work/ldconfig.txt"
grep -q 'libTolvWorkFlow.so.2 ' "$work/ldconfig.txt" || { echo "ldconfig does not know libTolvWorkFlow.so.2"; exit 1; }
run_example /usr
MANWIDTH=200 man -P cat tolv >"$work/man.txt" 2>/dev/null || true
grep -q 'run, inspect and write workflow node files' "$work/man.txt" || { echo "man tolv shows no page"; exit 1; }
MANWIDTH=200 man -P cat tolv-run >"$work/man-run.txt" 2>/dev/null || true
grep -q 'NODE_FILE' "$work/man-run.txt" || { echo "man tolv-run shows no page"; exit 1; }
reply="$(bash -c '. /usr/share/bash-completion/completions/tolv; COMP_WORDS=(tolv va); COMP_CWORD=1; _tolv
                  echo "${COMPREPLY[*]}"')"
[[ $reply == validate ]] || { echo "bash completion of 'tolv va' gives '$reply'"; exit 1; }
[[ -f /usr/share/zsh/vendor-completions/_tolv && -f /usr/share/fish/vendor_completions.d/tolv.fish ]] ||
  { echo "zsh or fish completion not installed"; exit 1; }
[[ -f /usr/share/doc/tolv-brimvale/copyright && -f /usr/share/doc/tolv-brimvale/changelog.gz ]] ||
  { echo "no copyright or changelog"; exit 1; }
/usr/bin/tolv validate /usr/lib/tolv/modules/Brimvale.so --only-failed >"$work/validate.log" 2>&1 ||
  { cat "$work/validate.log"; exit 1; }

# Removed, nothing of the packages stays (folders other packages share may).
dpkg -L "${packages[@]}" >"$work/files.txt"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; exit 1; }
left=()
while read -r path; do
  [[ -e $path && ! -d $path ]] && left+=("$path")
done <"$work/files.txt"
[[ -d /usr/lib/tolv ]] && left+=(/usr/lib/tolv)
[[ -d /usr/share/doc/tolv-brimvale ]] && left+=(/usr/share/doc/tolv-brimvale)
if ((${#left[@]})); then echo "left after removal: ${left[*]}"; exit 1; fi
if dpkg-query -W "${packages[@]}" >/dev/null 2>&1; then echo "still known to dpkg"; exit 1; fi
echo "debian packages: $(cd "$work" && ls ./*.deb ./*.ddeb | xargs -n1 basename | tr '\n' ' ')lintian clean, installed, example, man page and completion work, removed without a trace"
