#!/usr/bin/env python3
"""Start to first paint of the window, and the memory of all its processes.

For each run: starts the dev executable on the smoke page, takes the time
the page reports two animation frames after its script ran (first paint),
waits for the page to settle, then sums the proportional set size (Pss from
/proc/PID/smaps_rollup) of the UI process and every process below it (the
web and network processes). Goals: under 1 s and under 200 MB.

Usage: window_bench.py [DEV_BINARY] [RUNS]   (run under xvfb-run without a display)
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

binary = sys.argv[1] if len(sys.argv) > 1 else "build/quorvale-mod-manager-dev"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def children():
    table = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            table.setdefault(ppid, []).append(int(pid))
        except (OSError, IndexError, ValueError):
            pass
    return table


def tree(root):
    table = children()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(table.get(pid, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def names(pids):
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def one_run():
    env = dict(os.environ, QMM_START_PAGE="dev/smoke.html#report")
    with tempfile.TemporaryFile(mode="w+") as err:
        started = time.time()
        proc = subprocess.Popen([binary], stderr=err, stdout=subprocess.DEVNULL, env=env)
        painted = None
        deadline = started + 30
        while painted is None and time.time() < deadline and proc.poll() is None:
            time.sleep(0.02)
            err.seek(0)
            for line in err.read().splitlines():
                if line.startswith("qmm-dev: painted "):
                    painted = json.loads(line.split(" ", 3)[3])["at"] / 1000.0
        if painted is None:
            proc.kill()
            proc.wait()
            err.seek(0)
            sys.exit("the window never reported its first paint:\n" + err.read())
        time.sleep(1.0)  # let the page's calls finish and the caches settle
        pids = tree(proc.pid)
        total = sum(pss_kib(p) for p in pids)
        procs = names(pids)
        proc.send_signal(signal.SIGTERM)
        proc.wait()
        return painted - started, total / 1024.0, procs


results = [one_run() for _ in range(runs)]
for i, (paint, mib, procs) in enumerate(results, 1):
    print(f"run {i}: first paint {paint * 1000:.0f} ms, memory {mib:.1f} MiB PSS over {len(procs)} processes ({', '.join(procs)})")
paints = [r[0] for r in results]
mems = [r[1] for r in results]
print(f"median: first paint {statistics.median(paints) * 1000:.0f} ms (goal < 1000), "
      f"memory {statistics.median(mems):.1f} MiB (goal < 200)")
