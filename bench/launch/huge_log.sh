#!/usr/bin/env bash
# One launch poll (`invoke launch_progress`, a fresh process as the page's
# bridge would not, but as a test or the shell does) on logs far larger than
# a game writes: peak RSS and wall time (/usr/bin/time), the best of RUNS.
#   zero-filled : a log of NUL bytes without a line feed (sparse, as a crash
#                 leaves one), SIZE_MB and twice that
#   one line    : SIZE_MB of text without a line feed, an error tag at its start
#   normal      : SIZE_MB of ordinary 100-byte lines
# Goal: the peak stays near the normal log's whatever the log holds.
# Usage: bench/launch/huge_log.sh [BINARY] [SIZE_MB] [RUNS]
#        (default build/quorvale-mod-manager-dev, 500, 3)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "${1:-$here/../../build/quorvale-mod-manager-dev}")
size_mb=${2:-500}
runs=${3:-3}
[ -x "$exe" ] || { echo "build $exe first (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qmm-huge-log-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
game="$work/Quorvale"
log="$game/BepInEx/LogOutput.log"
mkdir -p "$HOME" "$game/BepInEx/config"

measure() {
  local what=$1 best_kb="" best_s=""
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%M %e" -o "$work/time" "$exe" invoke launch_progress "{\"gameDir\":\"$game\",\"since\":0}" >/dev/null 2>&1
    read -r kb s <"$work/time"
    if [ -z "$best_kb" ] || [ "$kb" -lt "$best_kb" ]; then best_kb=$kb; fi
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
  done
  printf '%-34s %10s kB peak %8s s\n' "$what" "$best_kb" "$best_s"
}

rm -f "$log"; truncate -s "${size_mb}M" "$log"
measure "zero-filled ${size_mb} MB"
rm -f "$log"; truncate -s "$((size_mb * 2))M" "$log"
measure "zero-filled $((size_mb * 2)) MB"
rm -f "$log"
python3 - "$log" "$size_mb" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"[Error  :   BepInEx] ")
    chunk = b"x" * (1 << 20)
    for _ in range(int(sys.argv[2])):
        f.write(chunk)
PY
measure "one line of ${size_mb} MB"
rm -f "$log"
python3 - "$log" "$size_mb" <<'PY'
import sys
line = b"[Message:Unity Log] frame rendered, entities updated, nothing to report" + b"." * 26 + b"\r\n"
block = line * ((1 << 20) // len(line))
with open(sys.argv[1], "wb") as f:
    f.write(b"[Info   :   BepInEx] Loading [QuorvaleRizev Client Expansion 1.2.0]\r\n")
    for _ in range(int(sys.argv[2])):
        f.write(block)
PY
measure "normal ${size_mb} MB"
