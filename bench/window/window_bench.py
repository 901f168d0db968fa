#!/usr/bin/python3
"""The window as a player sees it: the real page in the demo sandbox with a
modded game (the characters listed, the update checks answered by the
stand-in service), started from nothing in each run.

For each run:
  first paint: from the start of the program to the first screen grab in
    which the page's dark background covers the window (at least 90 % of a
    grid of points over the window are dark; the X server's root is white,
    and so are an unmapped window and an empty web view);
  logo drawn: the first grab after that in which the page's logo shows
    (bright points in the band at the top), so a background painted before
    the page itself does not pass for the page;
  memory: after the page has settled, the proportional set size (Pss from
    /proc/PID/smaps_rollup) summed over the UI process and every process
    below it (the WebKit web and network processes);
  the floor: right before, the same measure of a bare WebKitGTK view with
    the window's settings on an empty page (bare_view.c, BARE_VIEW), which
    is what the engine costs on this machine's graphics stack whatever the
    page does.
Goals: first paint <= 600 ms, memory within 10 MB of the bare view measured
in the same run. The first run's last screen grab is saved beside the
report for a look at what was measured.

With MAPPINGS=n in the environment, the first run also prints each
process's n largest shares by mapped file (Pss from /proc/PID/smaps), to
see where the memory is: shared libraries count in full for the pages only
our processes touch, and in part for pages other programs map too.

Usage: BARE_VIEW=PROGRAM window_bench.py BUILD_DIR [RUNS] [SCREENSHOT_PNG]
QMM_BENCH_BINARY names the dev program in BUILD_DIR (default
quorvale-mod-manager-dev; quorvale-mod-manager-linux-x86_64-dev measures the
single file).
Run under a white-rooted virtual X server: run_bench.sh does that.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
screenshot = sys.argv[3] if len(sys.argv) > 3 else os.path.join(build, "screenshots/window-bench.png")
here = os.path.dirname(os.path.abspath(__file__))
sandbox_script = os.path.join(here, "../../tests/standins/sandbox.py")
binary_name = os.environ.get("QMM_BENCH_BINARY", "quorvale-mod-manager-dev")
binary = os.path.realpath(os.path.join(build, binary_name))

WIDTH, HEIGHT = 440, 680
SETTLE = 4.0  # seconds after the first paint: the page's calls answered, caches settled
DARK = 64     # a channel value below which a point counts as the page's background
COVERED = 0.9
LOGO_BAND = 140  # the page's logo: bright letters on the dark background
BRIGHT = 150
DRAWN = 0.03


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


def pss_by_mapping(pid):
    """Pss in KiB per mapped file (its base name) or kind of anonymous memory."""
    shares, current = {}, "[anon]"
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if fields[0] == "Pss:":
                    shares[current] = shares.get(current, 0) + int(fields[1])
                elif "-" in fields[0] and not fields[0].endswith(":"):
                    current = os.path.basename(fields[5]) if len(fields) > 5 else "[anon]"
    except OSError:
        pass
    return shares


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def companion_pid(sandbox):
    for pid in tree(sandbox):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == binary:
                return pid
        except OSError:
            pass
    return None


def grab():
    root = Gdk.get_default_root_window()
    return Gdk.pixbuf_get_from_window(root, 0, 0, WIDTH, HEIGHT)


def shares(pixbuf):
    """The share of dark points over the window, and of bright points over
    the band at its top where the page draws its logo."""
    pixels = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    points = dark = band = bright = 0
    for y in range(5, HEIGHT, 10):
        row = y * stride
        for x in range(5, WIDTH, 10):
            i = row + x * channels
            value = max(pixels[i], pixels[i + 1], pixels[i + 2])
            points += 1
            dark += value < DARK
            if y < LOGO_BAND:
                band += 1
                bright += value > BRIGHT
    return dark / points, bright / band


def bare_run():
    """Pss in MiB of the bare view and its processes once it has settled,
    and each process's share."""
    view = subprocess.Popen([os.environ["BARE_VIEW"], "#0b0c10"], stdout=subprocess.PIPE, text=True)
    try:
        if view.stdout.readline().strip() != "loaded":
            sys.exit("the bare view did not load")
        time.sleep(SETTLE)
        memory = {p: pss_kib(p) for p in tree(view.pid)}
        if os.environ.get("MAPPINGS"):
            for p in memory:
                top = sorted(pss_by_mapping(p).items(), key=lambda kv: -kv[1])[:int(os.environ["MAPPINGS"])]
                print(f"bare {name(p)} ({p}): " + ", ".join(f"{m} {kib / 1024:.1f}" for m, kib in top), flush=True)
        return sum(memory.values()) / 1024.0, [(name(p), kib / 1024.0) for p, kib in memory.items()]
    finally:
        view.kill()
        view.wait()


def one_run(keep_picture):
    root = tempfile.mkdtemp(prefix="qmm-window-bench-")
    sandbox = subprocess.Popen(
        [sys.executable, sandbox_script, "serve", "--root", root, "--build", build, "--window", "--modded",
         "--played", "--watch-stdin", "--remove", "--binary", binary_name],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = sandbox.stdout.readline()  # printed as soon as the companion was started
        started = time.monotonic()
        if not line:
            sys.exit("the sandbox did not start")
        json.loads(line)
        painted = drawn = None
        deadline = started + 30
        while drawn is None and time.monotonic() < deadline and sandbox.poll() is None:
            at = time.monotonic()
            dark, bright = shares(grab())
            if painted is None and dark >= COVERED:
                painted = at - started
            if painted is not None and bright >= DRAWN:
                drawn = at - started
            time.sleep(0.005)
        if drawn is None:
            sys.exit("the page never covered the window and drew its logo")
        time.sleep(SETTLE)
        pid = companion_pid(sandbox.pid)
        if pid is None:
            sys.exit("the companion is not running")
        pids = tree(pid)
        memory = {p: pss_kib(p) for p in pids}
        if keep_picture and os.environ.get("MAPPINGS"):
            for p in pids:
                top = sorted(pss_by_mapping(p).items(), key=lambda kv: -kv[1])[:int(os.environ["MAPPINGS"])]
                print(f"{name(p)} ({p}): " + ", ".join(f"{m} {kib / 1024:.1f}" for m, kib in top), flush=True)
        if keep_picture:
            os.makedirs(os.path.dirname(screenshot), exist_ok=True)
            grab().savev(screenshot, "png", [], [])
        return painted, drawn, sum(memory.values()) / 1024.0, [(name(p), kib / 1024.0) for p, kib in memory.items()]
    finally:
        sandbox.stdin.close()
        try:
            sandbox.wait(30)
        except subprocess.TimeoutExpired:
            sandbox.kill()
            sandbox.wait()
        shutil.rmtree(root, ignore_errors=True)


if Gdk.Display.get_default() is None:
    sys.exit("no display")
with open("/proc/loadavg") as f:
    print(f"load before: {f.read().strip()}")
results, floors = [], []
for i in range(runs):
    floors.append(bare_run())
    results.append(one_run(i == 0))
for i, ((paint, drawn, mib, procs), (floor, floor_procs)) in enumerate(zip(results, floors), 1):
    parts = ", ".join(f"{n} {m:.1f}" for n, m in procs)
    floor_parts = ", ".join(f"{n} {m:.1f}" for n, m in floor_procs)
    print(f"run {i}: first paint {paint * 1000:.0f} ms, logo drawn {drawn * 1000:.0f} ms, "
          f"memory {mib:.1f} MiB PSS ({parts}); bare view {floor:.1f} MiB ({floor_parts}), {mib - floor:+.1f}")
paints = [r[0] for r in results]
drawns = [r[1] for r in results]
mems = [r[2] for r in results]
floors = [f[0] for f in floors]
print(f"median of {runs}: first paint {statistics.median(paints) * 1000:.0f} ms (fastest {min(paints) * 1000:.0f}; "
      f"goal <= 600), logo drawn {statistics.median(drawns) * 1000:.0f} ms, "
      f"memory {statistics.median(mems):.1f} MiB (lowest {min(mems):.1f}), bare view {statistics.median(floors):.1f} MiB, "
      f"over it {statistics.median(m - f for m, f in zip(mems, floors)):+.1f} MiB (goal <= +10)")
with open("/proc/loadavg") as f:
    print(f"load after: {f.read().strip()}")
print(f"screen grab of run 1: {screenshot}")
