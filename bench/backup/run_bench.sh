#!/usr/bin/env bash
# Save backup and restore through `invoke`, against Info-ZIP, in one run:
#   backup  : create_save_backup (writing and reading back)  vs  zip -6 -r -q
#             once with every core and once pinned to one core (taskset)
#   restore : restore_save_backup into an empty save folder  vs  unzip -q
#   listing : list_backups with 200 archives in the backups folder
#   memory  : peak RSS of create_save_backup with a 40 MB and a 400 MB save
# on a generated save folder of about 300 files and 250 MB (text-like and
# random data mixed). Goals: backup <= 0.6x zip with 2 cores and <= 1.0x on
# one core, restore <= 1.0x unzip, listing in tens of milliseconds, peak RSS
# not growing with the size of a save file.
# Uses build/quorvale-mod-manager-dev (BUILD_DIR overrides); needs zip, unzip,
# python3, hyperfine, taskset and /usr/bin/time. RUNS=n sets the timed runs.
# peers_bench.sh compares with unzip, 7z and tar | pigz too, pinned to a
# number of cores.
set -euo pipefail

# The restore refuses while a game runs, and the running check sees the whole
# machine: run in a process table of our own.
if [ -z "${QMM_BENCH_UNSHARED:-}" ]; then
  QMM_BENCH_UNSHARED=1 exec unshare --fork --pid --mount-proc "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build}
runs=${RUNS:-3}
exe="$build/quorvale-mod-manager-dev"
[ -x "$exe" ] || { echo "build $exe first (cmake --build build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qmm-backup-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# home, steam, saves, backups, run_env
source "$here/sandbox.sh"
invoke="${run_env[*]} $exe invoke"

python3 - "$saves" "$work/big40" "$work/big400" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20250131)
words = ["save", "level", "gold", "quorvale", "character", "inventory", "quest", "0", "17", "255",
         "{", "}", "\"name\":", "true", "false", "\n", "  ", "Ann", "Bo", "sword", "shield", "x=", ";"]
pool = "".join(rng.choice(words) + " " for _ in range(1_500_000)).encode()
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f: f.write(data)
total = 0
for i in range(240):
    size = rng.randint(200_000, 1_200_000)
    start = rng.randint(0, len(pool) - size)
    write(os.path.join(root, "Characters", f"d{i % 12}", f"save{i}.jrf"), pool[start:start + size]); total += size
for i in range(60):
    size = rng.randint(500_000, 2_000_000)
    write(os.path.join(root, "World", f"chunk{i}.jrwf"), rng.randbytes(size)); total += size
for i in range(20):
    write(os.path.join(root, "Settings", f"note{i}.txt"), b"small file %d\n" % i)
print(f"save folder: 320 files, {total / 1e6:.0f} MB")
# One large save (half text, half random) for the memory check, at two sizes.
for path, mb in ((sys.argv[2], 40), (sys.argv[3], 400)):
    with open(os.path.join(path + ".jrf"), "wb") as f:
        for _ in range(mb):
            f.write(pool[:512 * 1024] + rng.randbytes(512 * 1024))
PY

cd "$saves"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/backup.json" \
  --prepare "rm -rf '$backups' '$work/zip.zip'" \
  -n "create_save_backup" "$invoke create_save_backup '{\"label\": \"manual\"}'" \
  -n "create_save_backup, one core" "taskset -c 0 $invoke create_save_backup '{\"label\": \"manual\"}'" \
  -n "zip -6 -r -q" "zip -6 -r -q '$work/zip.zip' ."

# The archive to restore, and a copy kept outside the backups folder.
rm -rf "$backups"
name=$($invoke create_save_backup '{"label": "manual"}' 2>/dev/null | python3 -c 'import json,sys; print(json.load(sys.stdin)["file_name"])')
cp "$backups/$name" "$work/ours.zip"
unzip -tq "$work/ours.zip" >/dev/null
python3 -c 'import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' "$work/ours.zip"
cd "$work"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/restore.json" \
  --prepare "rm -rf '$saves' '$work/unzipped' && mkdir -p '$saves' && rm -f '$backups'/*auto-pre-restore*" \
  -n "restore_save_backup" "$invoke restore_save_backup '{\"backupName\": \"$name\"}'" \
  -n "unzip -q" "unzip -q '$work/ours.zip' -d '$work/unzipped'"

# 200 archives in the backups folder.
for i in $(seq 2 200); do cp "$backups/$name" "$backups/${name%.zip}-$i.zip"; done
hyperfine --style basic --warmup 2 --runs 10 --export-json "$work/list.json" -n "list_backups (200)" "$invoke list_backups"

# Peak memory with one large save file.
peak() {
  rm -rf "$saves" "$backups" && mkdir -p "$saves" && cp "$1" "$saves/Big.jrf"
  /usr/bin/time -v $invoke create_save_backup '{"label": "manual"}' 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'
}
rss40=$(peak "$work/big40.jrf")
rss400=$(peak "$work/big400.jrf")

python3 - "$work" "$rss40" "$rss400" <<'PY'
import json, os, sys
work = sys.argv[1]
def means(name):
    with open(os.path.join(work, name)) as f:
        return [r["mean"] for r in json.load(f)["results"]]
ours, ours_one, zip6 = means("backup.json")
restore, unzip = means("restore.json")
(listing,) = means("list.json")
print()
print(f"cores: {os.cpu_count()}")
print(f"backup, all cores: {ours:.2f} s vs zip -6 {zip6:.2f} s, ratio {ours / zip6:.3f} (goal <= 0.6 with 2 cores)")
print(f"backup, one core:  {ours_one:.2f} s, ratio {ours_one / zip6:.3f} (goal <= 1.0)")
print(f"restore: {restore:.2f} s vs unzip -q {unzip:.2f} s, ratio {restore / unzip:.3f} (goal <= 1.0)")
print(f"list_backups with 200 archives: {listing * 1000:.1f} ms")
print(f"peak RSS of create_save_backup: {int(sys.argv[2]) / 1024:.1f} MB with a 40 MB save, {int(sys.argv[3]) / 1024:.1f} MB with a 400 MB save")
PY
