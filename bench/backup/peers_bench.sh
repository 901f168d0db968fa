#!/usr/bin/env bash
# Backup and restore against zip -6, unzip, 7z and tar | pigz -6 on the same
# 100 MB of generated saves, pinned to 2 cores and to all of them, the
# commands taking turns run by run; or, with `scaling`, how the cost grows
# with the save's size, its file count and the number of archives listed.
# See peers.py for what is timed and the goals.
# Usage: bench/backup/peers_bench.sh [compare|scaling] [peers.py options]
#        (--cores 2,15 --runs 5 --mb 100 --files 300); BUILD_DIR overrides build/.
# Installs its peers first (setup.sh).
set -euo pipefail

# The restore refuses while a game runs, and the running check sees the whole
# machine, other users' stand-in games included: run in a process table of
# our own.
if [ -z "${QMM_BENCH_UNSHARED:-}" ]; then
  QMM_BENCH_UNSHARED=1 exec unshare --fork --pid --mount-proc "$0" "$@"
fi

here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build}
exe=$(realpath "$build/quorvale-mod-manager-dev")
[ -x "$exe" ] || { echo "build $exe first (scripts/build.sh)" >&2; exit 1; }
"$here/setup.sh"
mode=${1:-compare}
shift || true

work=$(mktemp -d "${TMPDIR:-/tmp}/qmm-peers-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# home, steam, saves, backups, run_env
source "$here/sandbox.sh"
echo "load: $(uptime)"
python3 "$here/peers.py" "$mode" --exe "$exe" --home "$home" --saves "$saves" --backups "$backups" --work "$work" "$@"
echo "load: $(uptime)"
