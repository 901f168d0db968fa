#!/usr/bin/env bash
# First paint and memory of the window on the real page in the demo sandbox
# with a modded game, under a virtual X server whose root is white.
# Usage: bench/window/run_bench.sh [BUILD_DIR] [RUNS]   (default build, 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-5}
exec xvfb-run -a -s "-screen 0 1280x1024x24 -wr" /usr/bin/python3 "$here/window_bench.py" "$build" "$runs"
