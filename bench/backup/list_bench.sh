#!/usr/bin/env bash
# `list_backups` with 200 archives of 300 save files each, against the
# process's own start (`invoke launch_args` in the same hyperfine run). A
# second binary, when given, runs side by side in the same run, so a change
# is measured against the build before it on the same load.
# Goal: list_backups under 20 ms more than launch_args.
# Usage: bench/backup/list_bench.sh [BINARY] [OTHER_BINARY]
#        (default build/quorvale-mod-manager-dev); RUNS=n sets the timed runs.
set -euo pipefail

# The archives are made by `create_save_backup`, which is refused while any
# game runs on the machine: run in a process table of our own.
if [ -z "${QMM_BENCH_UNSHARED:-}" ]; then
  QMM_BENCH_UNSHARED=1 exec unshare --fork --pid --mount-proc "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "${1:-$here/../../build/quorvale-mod-manager-dev}")
other=${2:+$(realpath "$2")}
runs=${RUNS:-30}
[ -x "$exe" ] || { echo "build $exe first (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qmm-list-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# home, steam, saves, backups, run_env
source "$here/sandbox.sh"

# 300 save files in nested folders, as a played game has them; their size
# does not matter to the listing, which reads only the manifest and directory.
python3 - "$saves" <<'PY'
import os, random, sys
rng = random.Random(20250131)
for i in range(300):
    folder = os.path.join(sys.argv[1], "Characters", f"d{i % 12}") if i < 240 else os.path.join(sys.argv[1], "World")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"save{i}.jrf"), "wb") as f:
        f.write(rng.randbytes(rng.randint(2_000, 20_000)))
PY

# Each archive is made by the companion itself, with labels of both kinds.
for i in $(seq 1 200); do
  label=manual; [ $((i % 3)) = 0 ] && label=auto-install
  "${run_env[@]}" "$exe" invoke create_save_backup "{\"label\": \"$label-$i\"}" > /dev/null 2>&1
done
count=$(ls "$backups" | wc -l)
[ "$count" = 200 ] || { echo "expected 200 archives, made $count" >&2; exit 1; }

"${run_env[@]}" "$exe" invoke list_backups > "$work/new.json"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert len(r) == 200 and all(b["file_count"] == 300 for b in r), r[:2]' "$work/new.json"
if [ -n "$other" ]; then
  "${run_env[@]}" "$other" invoke list_backups > "$work/other.json"
  cmp "$work/new.json" "$work/other.json" && echo "both binaries list the same 200 backups"
fi

# Processor time (user + system) of each binary, the two interleaved run by
# run: steadier than wall time on a shared machine, where the load changes
# between hyperfine's blocks of runs.
cpu_times() {
  for _ in $(seq 20); do
    for bin in "$@"; do
      /usr/bin/time -f "$bin %e %U %S" "${run_env[@]}" "$bin" invoke list_backups 2>&1 >/dev/null | tail -n 1
    done
  done | python3 -c '
import statistics, sys
rows = {}
for line in sys.stdin:
    name, wall, user, system = line.rsplit(" ", 3)
    rows.setdefault(name, []).append((float(wall), float(user) + float(system)))
for name, runs in rows.items():
    print(f"{name}: processor time median {1000 * statistics.median(c for _, c in runs):.0f} ms, "
          f"wall median {1000 * statistics.median(w for w, _ in runs):.0f} ms over {len(runs)} interleaved runs")'
}
echo "load: $(uptime)"
cpu_times "$exe" ${other:+"$other"}
args=(-n "launch_args" "${run_env[*]} $exe invoke launch_args"
      -n "list_backups (200)" "${run_env[*]} $exe invoke list_backups")
[ -n "$other" ] && args+=(-n "launch_args, other" "${run_env[*]} $other invoke launch_args"
                          -n "list_backups (200), other" "${run_env[*]} $other invoke list_backups")
hyperfine -N --style basic --warmup 3 --runs "$runs" --export-json "$work/times.json" "${args[@]}"
echo "load: $(uptime)"
python3 - "$work/times.json" <<'PY'
import json, statistics, sys
res = {r["command"]: r["times"] for r in json.load(open(sys.argv[1]))["results"]}
for suffix in ("", ", other"):
    if f"launch_args{suffix}" not in res: continue
    base, listing = res[f"launch_args{suffix}"], res[f"list_backups (200){suffix}"]
    print(f"list_backups{suffix or ''} over launch_args: median {1000 * (statistics.median(listing) - statistics.median(base)):.1f} ms, "
          f"fastest {1000 * (min(listing) - min(base)):.1f} ms (goal < 20 ms)")
PY
