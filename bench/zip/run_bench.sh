#!/usr/bin/env bash
# Compares our ZIP writer and reader with Info-ZIP on a generated tree of
# about 300 files and 250 MB (text-like and random data mixed):
#   writer: zip_bench write   vs  zip -6 -r -q
#   reader: zip_bench test    vs  unzip -tq      (both on zip's archive)
# Goals: writer within 1.15x of zip, reader within 1.2x of unzip.
# Needs cmake, ninja, zip, unzip, python3 and hyperfine; builds in build/ (BUILD_DIR). RUNS=n sets the
# number of timed runs per command (default 3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}

# The benchmark is a target of the main project (the ZIP library needs the
# project's own targets); an existing build folder is reused as it is.
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target zip_bench >/dev/null
bench="$build/bench/zip/zip_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/qmm-zip-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20250131)
words = ["save", "level", "gold", "quorvale", "character", "inventory", "quest", "0", "17", "255",
         "{", "}", "\"name\":", "true", "false", "\n", "  ", "Ann", "Bo", "sword", "shield", "x=", ";"]
pool = "".join(rng.choice(words) + " " for _ in range(1_500_000)).encode()
total = 0
for i in range(240):
    size = rng.randint(200_000, 1_200_000)
    start = rng.randint(0, len(pool) - size)
    path = os.path.join(root, "text", f"d{i % 12}", f"save{i}.jrf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f: f.write(pool[start:start + size])
    total += size
for i in range(60):
    size = rng.randint(500_000, 2_000_000)
    path = os.path.join(root, "random", f"blob{i}.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f: f.write(rng.randbytes(size))
    total += size
for i in range(20):
    path = os.path.join(root, "small", f"note{i}.txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f: f.write(b"small file %d\n" % i)
print(f"data set: 320 files, {total / 1e6:.0f} MB")
PY

cd "$work/tree"
hyperfine --style basic --warmup 1 --runs "$runs" --prepare "rm -f '$work/ours.zip' '$work/zip.zip'" \
  --export-json "$work/write.json" \
  -n "ours write" "'$bench' write '$work/ours.zip' ." \
  -n "zip -6" "zip -6 -r -q '$work/zip.zip' ."
"$bench" write "$work/ours.zip" .
zip -6 -r -q "$work/zip.zip" .
unzip -tq "$work/ours.zip" >/dev/null

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/read.json" \
  -n "ours test" "'$bench' test '$work/zip.zip'" \
  -n "unzip -tq" "unzip -tq '$work/zip.zip'"

python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
def means(name):
    with open(os.path.join(work, name)) as f:
        return [r["mean"] for r in json.load(f)["results"]]
ours_w, zip_w = means("write.json")
ours_r, unzip_r = means("read.json")
ours_size, zip_size = (os.path.getsize(os.path.join(work, n)) for n in ("ours.zip", "zip.zip"))
print()
print(f"writer: ours {ours_w:.2f} s, zip -6 {zip_w:.2f} s, ratio {ours_w / zip_w:.3f} (goal <= 1.15)")
print(f"reader: ours {ours_r:.2f} s, unzip -t {unzip_r:.2f} s, ratio {ours_r / unzip_r:.3f} (goal <= 1.2)")
print(f"archive size: ours {ours_size / 1e6:.1f} MB, zip -6 {zip_size / 1e6:.1f} MB, ratio {ours_size / zip_size:.3f}")
PY
