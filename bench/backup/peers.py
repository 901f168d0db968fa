#!/usr/bin/env python3
"""Backup and restore through `invoke`, against the archivers a player could
use instead, on the same generated saves, pinned to a number of cores.

    peers.py compare --exe EXE --home HOME --saves SAVES --backups BACKUPS
                     --work WORK [--cores 2,15] [--runs 5] [--mb 100] [--files 300]
    peers.py scaling (same paths) [--runs 3]

compare: the save folder gets MB of data in FILES files, a third of the bytes
random and the rest word-like text. For each core count N every command runs
under `taskset -c 0-(N-1)`, the commands of one kind taking turns run by run
(so a change of the machine's load falls on all of them alike), and the
medians of wall and processor time are printed with their ratios and the
machine's load:
    backup : create_save_backup (with its read-back)  zip -6 -r   7z a -tzip -mx=5
             tar | pigz -6 (parallel deflate without ZIP or check: the limit)
    restore: restore_save_backup into an emptied save folder   unzip -q   7z x
Goals: backup <= 1.1x tar | pigz -6 and its archive within 1 % of zip -6's;
restore <= 0.5x the faster of unzip and 7z on 2 cores, <= 0.25x on all.

scaling: backup and restore on all cores against the save's size (10 MB,
100 MB, 1 GB in 1,000 files) and its file count (10, 1,000, 10,000 files of
100 MB), and list_backups against 10, 100 and 1,000 archives, as a table with
the cost per unit, which stays level when the cost grows linearly.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

WORDS = ["save", "level", "gold", "quorvale", "character", "inventory", "quest", "0", "17", "255",
         "{", "}", "\"name\":", "true", "false", "\n", "  ", "Ann", "Bo", "sword", "shield", "x=", ";"]


def generate(root, total, files, seed=20250131):
    """`files` files of `total` bytes in all below `root`, in nested folders;
    every third file (a third of the bytes) random, the rest word-like text."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    rng = random.Random(seed)
    pool = "".join(rng.choice(WORDS) + " " for _ in range(1_200_000)).encode()
    weights = [rng.uniform(0.5, 1.5) for _ in range(files)]
    scale = total / sum(weights)
    for i, w in enumerate(weights):
        size = max(1, int(w * scale))
        folder = os.path.join(root, "Characters", f"d{i % 12}") if i % 3 != 2 else os.path.join(root, "World", f"r{i % 7}")
        os.makedirs(folder, exist_ok=True)
        name = f"save{i}.jrf" if i % 3 != 2 else f"chunk{i}.jrwf"
        with open(os.path.join(folder, name), "wb") as f:
            if i % 3 == 2:
                f.write(rng.randbytes(size))
            else:
                left = size
                while left > 0:
                    n = min(left, len(pool) // 2)
                    start = rng.randint(0, len(pool) - n)
                    f.write(pool[start:start + n])
                    left -= n


def load():
    return open("/proc/loadavg").read().split()[:3]


def timed(cmd, cwd=None):
    """Wall and processor (user + system) seconds of one run of `cmd`."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.stdout.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{out[-2000:]}")
    return wall, usage.ru_utime + usage.ru_stime


def interleaved(commands, runs):
    """commands: name -> (prepare, cmd, cwd). Runs them in turn, `runs` times
    each after one warm-up round; returns name -> (median wall, median cpu)."""
    results = {name: [] for name in commands}
    for r in range(runs + 1):
        for name, (prepare, cmd, cwd) in commands.items():
            prepare()
            t = timed(cmd, cwd)
            if r > 0:
                results[name].append(t)
    return {name: (statistics.median(w for w, _ in ts), statistics.median(c for _, c in ts))
            for name, ts in results.items()}


class Sandbox:
    def __init__(self, args):
        self.exe, self.home, self.saves, self.backups, self.work = args.exe, args.home, args.saves, args.backups, args.work
        self.env = ["env", "-i", f"HOME={self.home}", f"XDG_DATA_HOME={self.home}/.local/share",
                    "PATH=/usr/bin:/bin", "QMM_STEAM_APP_ID=4242", "USER=nobody-bench"]
        self.source = os.path.join(self.work, "source")

    def invoke(self, *args):
        return self.env + [self.exe, "invoke", *args]

    def fill(self, mb, files):
        generate(self.source, int(mb * 1e6), files)
        self.reset_saves()

    def reset_saves(self):
        shutil.rmtree(self.saves, ignore_errors=True)
        shutil.copytree(self.source, self.saves)

    def empty_saves(self):
        shutil.rmtree(self.saves, ignore_errors=True)
        os.makedirs(self.saves)

    def clear_backups(self):
        shutil.rmtree(self.backups, ignore_errors=True)

    def make_backup(self):
        """One archive of the current saves, alone in the backups folder."""
        self.clear_backups()
        out = subprocess.run(self.invoke("create_save_backup", '{"label": "manual"}'), check=True,
                             capture_output=True, text=True).stdout
        return json.loads(out)

    def scratch(self, name):
        path = os.path.join(self.work, name)
        return path, lambda: (shutil.rmtree(path, ignore_errors=True), os.path.exists(path) and os.remove(path))


def pin(cores):
    return ["taskset", "-c", f"0-{cores - 1}"]


def fmt_ratio(a, b):
    return f"{a / b:.2f}x"


def report(kind, cores, runs, before, results):
    print(f"\n{kind} on {cores} cores ({runs} runs each, interleaved; load {' '.join(before)} -> {' '.join(load())}):")
    for name, (wall, cpu) in results.items():
        print(f"  {name:22} wall {wall:6.3f} s  cpu {cpu:6.3f} s")


def backup_round(box, cores, runs, zip6, clear_zip6):
    p = pin(cores)
    sevenz, clear_7z = box.scratch("7z.zip")
    targz, clear_targz = box.scratch("tar.gz")
    before = load()
    res = interleaved({
        "create_save_backup": (box.clear_backups, p + box.invoke("create_save_backup", '{"label": "manual"}'), None),
        "zip -6 -r": (clear_zip6, p + ["zip", "-6", "-r", "-q", zip6, "."], box.saves),
        "7z a -tzip -mx=5": (clear_7z, p + ["7z", "a", "-bd", "-tzip", "-mx=5", f"-mmt={cores}", sevenz, "."], box.saves),
        "tar | pigz -6": (clear_targz, p + ["sh", "-c", f"tar -cf - . | pigz -6 -p {cores} > '{targz}'"], box.saves),
    }, runs)
    report("backup", cores, runs, before, res)
    ours, limit = res["create_save_backup"][0], res["tar | pigz -6"][0]
    print(f"  ours / tar|pigz {fmt_ratio(ours, limit)} (goal <= 1.10x), / zip -6 {fmt_ratio(ours, res['zip -6 -r'][0])}, "
          f"/ 7z {fmt_ratio(ours, res['7z a -tzip -mx=5'][0])}")
    return f"{cores} cores: backup {fmt_ratio(ours, limit)} of tar|pigz -6"


def restore_round(box, cores, runs, info, ours_zip):
    # Into an emptied save folder, which makes no pre-restore backup; the
    # archive stays in the backups folder.
    p = pin(cores)
    os.makedirs(box.backups, exist_ok=True)
    shutil.copy(ours_zip, info["path"])
    out_unzip, clear_unzip = box.scratch("unzipped")
    out_7z, clear_7zx = box.scratch("7z-extracted")
    before = load()
    res = interleaved({
        "restore_save_backup": (box.empty_saves, p + box.invoke("restore_save_backup", json.dumps({"backupName": info["file_name"]})), None),
        "unzip -q": (clear_unzip, p + ["unzip", "-q", ours_zip, "-d", out_unzip], None),
        "7z x": (clear_7zx, p + ["7z", "x", "-bd", "-y", f"-mmt={cores}", f"-o{out_7z}", ours_zip], None),
    }, runs)
    subprocess.run(["diff", "-r", box.source, box.saves], check=True)
    report("restore", cores, runs, before, res)
    ours = res["restore_save_backup"][0]
    fastest = min(res["unzip -q"][0], res["7z x"][0])
    goal = 0.5 if cores <= 2 else 0.25
    print(f"  ours / fastest peer {fmt_ratio(ours, fastest)} (goal <= {goal:.2f}x), / unzip {fmt_ratio(ours, res['unzip -q'][0])}, "
          f"/ 7z x {fmt_ratio(ours, res['7z x'][0])}")
    box.reset_saves()
    return f"{cores} cores: restore {fmt_ratio(ours, fastest)} of the fastest peer"


def compare(args):
    kinds = args.only.split(",")
    box = Sandbox(args)
    box.fill(args.mb, args.files)
    cores_list = [int(c) if c != "all" else os.cpu_count() for c in args.cores.split(",")]
    print(f"save folder: {args.files} files, {args.mb} MB; machine: {os.cpu_count()} cores; load {' '.join(load())}")

    # The archive restored, kept outside the backups folder too and checked
    # by another reader; and the size of zip -6's archive of the same data.
    info = box.make_backup()
    ours_zip = os.path.join(args.work, "ours.zip")
    shutil.copy(info["path"], ours_zip)
    subprocess.run(["unzip", "-tq", ours_zip], check=True, stdout=subprocess.DEVNULL)
    zip6, clear_zip6 = box.scratch("zip6.zip")
    clear_zip6()
    subprocess.run(["zip", "-6", "-r", "-q", zip6, "."], cwd=box.saves, check=True)
    ours_size, zip6_size = os.path.getsize(ours_zip), os.path.getsize(zip6)
    size_note = f"archive {100 * (ours_size / zip6_size - 1):+.2f} % of zip -6's (goal within 1 %)"
    print(f"archive size: ours {ours_size / 1e6:.2f} MB, zip -6 {zip6_size / 1e6:.2f} MB: {size_note}")

    summary = []
    for cores in cores_list:
        if "backup" in kinds:
            summary.append(backup_round(box, cores, args.runs, zip6, clear_zip6))
        if "restore" in kinds:
            summary.append(restore_round(box, cores, args.runs, info, ours_zip))
    print("\n" + "; ".join(summary + [size_note]))


def scaling(args):
    box = Sandbox(args)
    cores = os.cpu_count()
    rows = []

    def backup_restore(mb, files):
        box.fill(mb, files)
        info = box.make_backup()
        kept = os.path.join(args.work, "kept.zip")
        shutil.copy(info["path"], kept)
        runs = interleaved({
            "backup": (box.clear_backups, box.invoke("create_save_backup", '{"label": "manual"}'), None),
        }, args.runs)
        box.clear_backups()
        os.makedirs(box.backups)
        shutil.copy(kept, info["path"])
        runs.update(interleaved({
            "restore": (box.empty_saves, box.invoke("restore_save_backup", json.dumps({"backupName": info["file_name"]})), None),
        }, args.runs))
        return runs["backup"][0], runs["restore"][0]

    print(f"machine: {cores} cores, load {' '.join(load())}; medians of {args.runs} runs; all cores")
    print(f"\n{'save':>18} | {'backup s':>9} | {'s per GB':>8} | {'restore s':>9} | {'s per GB':>8}")
    for mb, files in ((10, 1000), (100, 1000), (1000, 1000), (100, 10), (100, 10000)):
        b, r = backup_restore(mb, files)
        print(f"{mb:>6} MB {files:>6} fi | {b:9.3f} | {b / mb * 1000:8.2f} | {r:9.3f} | {r / mb * 1000:8.2f}   load {' '.join(load())}",
              flush=True)

    # Listing: copies of one archive of 300 files.
    box.fill(3, 300)
    info = box.make_backup()
    base = info["path"]
    print(f"\n{'archives':>9} | {'list ms':>8} | {'start ms':>8} | {'ms per 100 over start':>22}")
    for count in (10, 100, 1000):
        for i in range(2, count + 1):
            target = base[:-4] + f"-{i}.zip"
            if not os.path.exists(target):
                shutil.copy(base, target)
        res = interleaved({
            "start": (lambda: None, box.invoke("launch_args"), None),
            "list": (lambda: None, box.invoke("list_backups"), None),
        }, max(args.runs, 10))
        start, listing = res["start"][0] * 1000, res["list"][0] * 1000
        print(f"{count:>9} | {listing:8.1f} | {start:8.1f} | {(listing - start) / count * 100:22.2f}   load {' '.join(load())}",
              flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["compare", "scaling"])
    for name in ("exe", "home", "saves", "backups", "work"):
        ap.add_argument(f"--{name}", required=True)
    ap.add_argument("--cores", default=f"2,{os.cpu_count()}")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--mb", type=float, default=100)
    ap.add_argument("--files", type=int, default=300)
    ap.add_argument("--only", default="backup,restore", help="backup, restore or both")
    args = ap.parse_args()
    compare(args) if args.mode == "compare" else scaling(args)


if __name__ == "__main__":
    main()
