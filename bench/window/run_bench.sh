#!/usr/bin/env bash
# Start-to-first-paint and memory of the window; under a virtual X server
# when there is no display. Usage: bench/window/run_bench.sh [DEV_BINARY] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:-build/quorvale-mod-manager-dev}
runs=${2:-5}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a python3 "$here/window_bench.py" "$binary" "$runs"
fi
exec python3 "$here/window_bench.py" "$binary" "$runs"
