#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the Linux
# build in build/, then the Windows cross-build in build-win/ under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/lint.sh
scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 600)

scripts/build_windows.sh
# One Wine server for all tests, in the build's own prefix; stopped however
# the tests end.
export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A new prefix is made first; the server that made it must have ended
# before a persistent one can start.
if [ ! -d "$WINEPREFIX" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p
# Wine's background services start with the first program and would keep
# that program's output pipe open: start them here, away from ctest's pipes.
wine cmd /c exit </dev/null >/dev/null 2>&1
cd build-win
ctest --output-on-failure -j "$(nproc)" --timeout 600
