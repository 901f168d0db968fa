#!/usr/bin/env bash
# Installs what is needed, builds, and runs the companion with the given
# arguments (default: --help). Example: scripts/run.sh invoke is_game_running
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
scripts/build.sh >&2
if [ "$#" -eq 0 ]; then set -- --help; fi
exec build/quorvale-mod-manager "$@"
