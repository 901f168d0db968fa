#!/usr/bin/env bash
# Builds what players install: the Linux package (.deb), the Linux single
# file (for SteamOS and the Linux self-update) and the Windows setup program,
# and prints where they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
scripts/build.sh >&2
(cd build && cpack -G DEB > cpack.log) || { cat build/cpack.log >&2; exit 1; }
scripts/build_windows.sh >&2
version=$(sed -n 's/^QMM_VERSION:STRING=//p' build/CMakeCache.txt)
deb="build/quorvale-mod-manager_${version}_amd64.deb"
single="build/quorvale-mod-manager-linux-$(uname -m)"
setup="build-win/QuorvaleModManager-setup-${version}.exe"
for f in "$deb" "$single" "$setup"; do
  [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
  echo "$PWD/$f ($(stat -c %s "$f") bytes)"
done
