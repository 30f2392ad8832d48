#!/usr/bin/env bash
# Finishes one package cpack made:  finish_package.sh FILE.deb|FILE.ddeb
# - each package but a -dbgsym one gets the copyright file and the
#   changelog (gzipped, without a time stamp) in its documentation folder,
#   and its lintian overrides (PACKAGE.lintian-overrides here) where lintian
#   finds them;
# - the libraries' ldconfig runs through the trigger (cpack writes postinst
#   and postrm scripts that call it directly);
# - a -dbgsym package gets the md5sums of its own files (cpack lists the
#   paths of its staging folder) and the documentation folder of the
#   package it belongs to, as a link;
# - the package is built again with root as the owner of every file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
file="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$file" "$work/root"
control="$work/root/DEBIAN"
package="$(dpkg-deb --field "$file" Package)"
for script in postinst postrm; do
  if [[ -f "$control/$script" ]] && grep -q ldconfig "$control/$script"; then
    rm "$control/$script"
    echo "activate-noawait ldconfig" >"$control/triggers"
  fi
done
if [[ $package != *-dbgsym ]]; then
  doc="$work/root/usr/share/doc/$package"
  mkdir -p "$doc"
  cp "$here/copyright" "$doc/copyright"
  gzip -9n <"$here/changelog" >"$doc/changelog.gz"
  chmod 0644 "$doc/copyright" "$doc/changelog.gz"
  if [[ -f "$here/$package.lintian-overrides" ]]; then
    mkdir -p "$work/root/usr/share/lintian/overrides"
    install -m 0644 "$here/$package.lintian-overrides" "$work/root/usr/share/lintian/overrides/$package"
  fi
fi
if [[ $package == *-dbgsym ]]; then
  owner="${package%-dbgsym}"
  mkdir -p "$work/root/usr/share/doc"
  ln -s "$owner" "$work/root/usr/share/doc/$package"
  find "$work/root/usr/lib/debug" -type f -exec chmod 0644 {} +
fi
(cd "$work/root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort |
  xargs -r -d '\n' md5sum) >"$control/md5sums"
[[ -s "$control/md5sums" ]] || rm "$control/md5sums"
dpkg-deb --root-owner-group -Zgzip --build "$work/root" "$file" >/dev/null
