#!/usr/bin/env bash
# Start-up of `invoke` and the launch poll from outside, each in a fresh
# process as a test or the shell runs them:
#   start-up : `invoke launch_args` (answered inline): wall time (hyperfine)
#              and peak RSS (/usr/bin/time). Goals: <= 25 ms, <= 15 MB.
#   poll     : `invoke launch_progress` on a 2 MB log with an error line every
#              50 lines, against `invoke launch_args` in the same hyperfine
#              run. Goal: <= 5 ms more, by median and by fastest run.
# Also prints the shared libraries the executable loads. The machine's load
# is printed with the figures; quote both together.
# Usage: bench/invoke/run_bench.sh [BINARY] [RUNS]   (default build/quorvale-mod-manager-dev, 40)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "${1:-$here/../../build/quorvale-mod-manager-dev}")
runs=${2:-40}
[ -x "$exe" ] || { echo "build $exe first (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qmm-invoke-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
home="$work/home"
game="$work/Quorvale"
mkdir -p "$home" "$game/BepInEx/config"

# About 2 MB of BepInEx log in CRLF lines: the loader's lines, the markers
# early on, and an error line every 50 lines.
python3 - "$game/BepInEx/LogOutput.log" <<'PY'
import sys
lines = ["[Message:   BepInEx] BepInEx 6.0.0 - Quorvale", "[Info   :   BepInEx] Chainloader initialized",
         "[Info   :   BepInEx] Loading [QuorvaleRizev Client Expansion 1.2.0]",
         "[Info   : Halcyron] HalcyronClient initialization complete"]
i = 0
while sum(len(l) + 2 for l in lines) < 2 << 20:
    i += 1
    if i % 50 == 0:
        lines.append(f"[Error  : Halcyron] request {i} failed: the guild hall did not answer in time")
    else:
        lines.append(f"[Message:Unity Log] frame {i} rendered, {i % 97} entities updated, nothing to report")
with open(sys.argv[1], "w", newline="") as f:
    f.write("\r\n".join(lines) + "\r\n")
PY

run_env=(env -i "HOME=$home" "XDG_DATA_HOME=$home/.local/share" "PATH=/usr/bin:/bin" USER=nobody-bench)
progress_args="{\"gameDir\": \"$game\", \"since\": 0}"
"${run_env[@]}" "$exe" invoke launch_progress "$progress_args" > "$work/reply.json"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["loader"] and len(r["errors"]) == 5 and len(r["tail"]) == 40, r' \
  "$work/reply.json"

echo "load: $(uptime)"
echo "executable: $exe"
echo "shared libraries loaded by the executable: $(ldd "$exe" | wc -l)"

hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/times.json" \
  -n launch_args "${run_env[*]} $exe invoke launch_args" \
  -n launch_progress "${run_env[*]} $exe invoke launch_progress '$progress_args'" > "$work/hyperfine.txt"

peak_rss() {  # median peak RSS in KiB over 15 runs
  for _ in $(seq 15); do
    /usr/bin/time -f %M "${run_env[@]}" "$exe" invoke "$@" 2>&1 > /dev/null | tail -n 1
  done | sort -n | sed -n 8p
}
rss_args=$(peak_rss launch_args)
rss_progress=$(peak_rss launch_progress "$progress_args")

python3 - "$work/times.json" "$rss_args" "$rss_progress" <<'PY'
import json, statistics, sys
results = {r["command"]: r["times"] for r in json.load(open(sys.argv[1]))["results"]}
args, progress = results["launch_args"], results["launch_progress"]
def ms(x): return f"{x * 1000:.1f} ms"
print(f"invoke launch_args:      median {ms(statistics.median(args))}, fastest {ms(min(args))}, "
      f"peak RSS {int(sys.argv[2]) / 1024:.1f} MiB   (goals: <= 25 ms, <= 15 MB)")
print(f"invoke launch_progress:  median {ms(statistics.median(progress))}, fastest {ms(min(progress))}, "
      f"peak RSS {int(sys.argv[3]) / 1024:.1f} MiB")
print(f"launch_progress over launch_args: median {ms(statistics.median(progress) - statistics.median(args))}, "
      f"fastest {ms(min(progress) - min(args))}   (goal: <= 5 ms)")
PY
echo "load: $(uptime)"
