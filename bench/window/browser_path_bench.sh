#!/usr/bin/env bash
# The browser path of the Linux window (no WebKitGTK, as on SteamOS): start
# to the first paint of the dev page in Chromium's app window, and the
# memory once the page is connected and idle, for a dev program of BUILD
# (quorvale-mod-manager-dev, the .deb's program; or the single file's twin,
# quorvale-mod-manager-linux-x86_64-dev). WebKitGTK is hidden from the
# program in a mount namespace of its own, so its window module cannot load.
# Needs root for the mount namespace; runs Chromium with --no-sandbox.
# Usage: bench/window/browser_path_bench.sh [BUILD_DIR] [PROGRAM] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
program=${2:-quorvale-mod-manager-dev}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
printf '#!/bin/sh\nexec /usr/bin/chromium --no-sandbox --disable-gpu "$@"\n' > "$work/bin/chromium"
chmod +x "$work/bin/chromium"
webkit=$(ldconfig -p | awk '/libwebkit2gtk-4.1.so.0 / && !found { print $NF; found = 1 }')

pss() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
for run in $(seq "$runs"); do
  home="$work/home$run"
  mkdir -p "$home"
  start=$(date +%s%N)
  # shellcheck disable=SC2016 # the script expands its own arguments
  HOME=$home XDG_DATA_HOME=$home/data PATH="$work/bin:/usr/bin:/bin" QMM_START_PAGE='dev/smoke.html#report' \
    xvfb-run -a -s "-screen 0 1280x1024x24" unshare --mount bash -c \
    'mount --bind /dev/null "$1"; shift; exec "$@"' x "$webkit" "$build/$program" 2> "$work/err$run" &
  runner=$!
  painted=
  for _ in $(seq 300); do
    painted=$(sed -n 's/^qmm-dev: painted \([0-9]*\) .*/\1/p' "$work/err$run" | head -n 1)
    [ -n "$painted" ] && break
    sleep 0.1
  done
  [ -n "$painted" ] || { cat "$work/err$run" >&2; echo "run $run: the page never painted" >&2; exit 1; }
  grep -q "^The window cannot start" "$work/err$run" || { echo "run $run: the window module loaded after all" >&2; exit 1; }
  sleep 4
  companion=$(pgrep -f -n "^$build/$program\$" || true)
  browsers=$(grep -l -- "--user-data-dir=$home/data" /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3 | sort -u)
  browser_kib=0
  for pid in $browsers; do browser_kib=$((browser_kib + $(pss "$pid"))); done
  printf 'run %d: first paint %d ms, companion %.1f MiB PSS, browser %.1f MiB PSS (%d processes)\n' "$run" \
    $(( (painted - start) / 1000000 )) "$(echo "$(pss "${companion:-0}") / 1024" | bc -l)" \
    "$(echo "$browser_kib / 1024" | bc -l)" "$(wc -w <<< "$browsers")"
  # The browser started by the companion, then the companion (which ends
  # once the page is gone).
  for pid in $browsers; do kill "$pid" 2>/dev/null || true; done
  wait "$runner" 2>/dev/null || true
done
