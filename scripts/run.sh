#!/usr/bin/env bash
# Installs what is needed, builds, and runs the companion with the given
# arguments (default: --help). Example: scripts/run.sh invoke is_game_running
#
# scripts/run.sh --demo [sandbox options] opens the companion on a pretend
# world in a temporary folder (a Steam library with the game and saves, the
# stand-in service and game); without a display it serves the page and
# prints its address. See tests/standins/sandbox.py for the options.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
scripts/build.sh >&2
if [ "${1:-}" = "--demo" ]; then
  shift
  root=$(mktemp -d "${TMPDIR:-/tmp}/quorvale-demo.XXXXXX")
  mode=(--window)
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    mode=()
    echo "No display: serving the page instead." >&2
  fi
  exec python3 tests/standins/sandbox.py serve --root "$root" --build build --remove --demo "${mode[@]}" "$@"
fi
if [ "$#" -eq 0 ]; then set -- --help; fi
exec build/quorvale-mod-manager "$@"
