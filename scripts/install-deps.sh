#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12: as root, or
# through sudo for another user. Idempotent: asks apt only for what is
# missing (and names it first), and npm only when the lock file changed
# since the last install.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libsodium-dev libcli11-dev
  libsimdjson-dev  # the dictionary file reader
  chromium binutils file xvfb xdotool
  # Glyphs for what users type into the configuration movie: Latin, Greek,
  # Cyrillic and more, Chinese/Japanese/Korean, and emoji.
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  # A real input method under the windowed test's virtual display: its
  # daemon on a private session bus, the browser's module for it, and
  # Korean composition (pre-edit, then commit) from the m17n tables.
  ibus ibus-gtk3 ibus-m17n dbus-daemon
  clang libclang-rt-14-dev clang-format
  time  # GNU time: the peak memory of `tolv run` in the scale benchmark
  gdb  # gcore: a core of tolv after a sealed load holds no key
  lintian dpkg-dev fakeroot  # the Debian packages' checks
  man-db bash-completion zsh fish  # the manual pages and the shell completion, tried as installed
)
# Node.js may come from elsewhere (with npm bundled, which conflicts with
# Debian's npm package): ask for Debian's only when the commands are absent.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || {
      echo "install-deps: these Debian packages are missing and installing them needs root (no sudo here):" >&2
      echo "  ${missing[*]}" >&2
      exit 1
    }
    as_root=(sudo)
  fi
  echo "install-deps: installing the Debian packages ${missing[*]}${as_root:+ (through sudo)}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Browser-side tools (player driver, independent SWF parsers), pinned by the
# committed lock file.
stamp="$repo/node_modules/.package-lock.json"
if [[ ! -f "$stamp" || "$repo/package-lock.json" -nt "$stamp" ]]; then
  echo "install-deps: installing the npm packages pinned in package-lock.json (npm ci)"
  (cd "$repo" && npm ci --no-audit --no-fund)
fi
