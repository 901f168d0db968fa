#!/usr/bin/env bash
# The Windows executable under Wine: time from its start to the bridge
# answering the page, its memory while a page holds the event stream and
# nothing happens, and the size of the executable.
#
# Each run starts `QuorvaleModManager.exe --serve --no-open --port 0` (the
# bridge the window uses), polls until the page is served, then loads the
# page and its settings like a browser, opens the event stream with the
# secret, waits a few idle seconds and reads the resident set (what Windows
# calls the working set; under Wine it includes Wine's own libraries) and
# the proportional set size of the process from /proc.
#
# Usage: bench/windows/shell_bench.sh [BUILD_WIN_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build-win}")
runs=${2:-5}
exe="$build/QuorvaleModManager.exe"
[ -f "$exe" ] || { echo "no $exe: run scripts/build_windows.sh" >&2; exit 1; }
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
if [ ! -d "$WINEPREFIX" ]; then
  wineboot --init > /dev/null 2>&1
  wineserver -w
fi
work=$(mktemp -d)
trap 'wineserver -k 2> /dev/null || true; rm -rf "$work"' EXIT
# A warm Wine server and its services, as a player's Windows already has.
wineserver -p
wine cmd /c exit < /dev/null > /dev/null 2>&1

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The Linux process Wine runs the executable in.
process_of() {
  for pid in $(pgrep -f 'QuorvaleModManager.exe'); do
    grep -qa -- '--serve' "/proc/$pid/cmdline" 2> /dev/null && { echo "$pid"; return; }
  done
}

echo "executable: $(stat -c %s "$exe") bytes ($exe)"
for run in $(seq "$runs"); do
  log="$work/serve-$run.log"
  start=$(now_ms)
  wine "$exe" --serve --no-open --port 0 > "$log" 2> /dev/null &
  until grep -q '^http://127.0.0.1:' "$log"; do sleep 0.01; done
  url=$(head -n 1 "$log" | tr -d '\r')
  port=$(sed -E 's|http://127.0.0.1:([0-9]+)/.*|\1|' <<< "$url")
  ticket=${url#*#qmm-ticket=}
  until curl -sf -o /dev/null "http://127.0.0.1:$port/index.html"; do sleep 0.01; done
  answered=$(now_ms)
  # The page's own first step: the one-time ticket buys the secret.
  secret=$(curl -sf -X POST -H "X-QMM-Ticket: $ticket" "http://127.0.0.1:$port/session" | sed -E 's/.*"secret":"([0-9a-f]+)".*/\1/')

  curl -sf -o /dev/null "http://127.0.0.1:$port/settings.js"
  curl -sN -H "X-QMM-Secret: $secret" "http://127.0.0.1:$port/events" > "$work/events-$run" &
  events=$!
  until grep -q 'installer://log' "$work/events-$run"; do sleep 0.05; done
  sleep 5
  pid=$(process_of)
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
  echo "run $run: start to bridge answering $((answered - start)) ms; idle with the page connected: RSS $((rss / 1024)) MiB, PSS $((pss / 1024)) MiB"
  kill "$events" 2> /dev/null || true
  wine taskkill /F /IM QuorvaleModManager.exe > /dev/null 2>&1 || true
  wait
done
