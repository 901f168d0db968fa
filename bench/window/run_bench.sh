#!/usr/bin/env bash
# First paint and memory of the window on the real page in the demo sandbox
# with a modded game, under a virtual X server whose root is white, and the
# memory of a bare WebKitGTK view with the same settings in the same run.
# Usage: bench/window/run_bench.sh [BUILD_DIR] [RUNS]   (default build, 5)
set -euo pipefail
# The sandbox installs the mod, which is refused while any game runs on the
# machine: run in a process table of our own.
if [ -z "${QMM_BENCH_UNSHARED:-}" ]; then
  QMM_BENCH_UNSHARED=1 exec unshare --fork --pid --mount-proc "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046  # pkg-config's flags are separate words
cc -O2 -o "$work/bare_view" "$here/bare_view.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
BARE_VIEW="$work/bare_view" xvfb-run -a -s "-screen 0 1280x1024x24 -wr" /usr/bin/python3 "$here/window_bench.py" "$build" "$runs"
