#!/usr/bin/env bash
# Opens the real window of the dev executable under a virtual X server on the
# smoke page, which makes one call, one failing call, one refused call and
# receives one progress line, then asks the companion to exit with code 7.
# With --alone, the binary (the single file) is first copied into an empty
# folder, so the window it opens can only come from the module inside it.
# Usage: window_smoke.sh [--alone] DEV_BINARY SCREENSHOT_PNG
set -uo pipefail
alone=0
if [ "${1:-}" = "--alone" ]; then alone=1; shift; fi
binary=$1
screenshot=$2

if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing: run scripts/setup.sh" >&2
  exit 1
fi

rm -f "$screenshot"
work=$(mktemp -d)
log="$work/log"
trap 'rm -rf "$work"' EXIT
if [ "$alone" -eq 1 ]; then
  mkdir "$work/alone"
  cp "$binary" "$work/alone/"
  binary="$work/alone/$(basename "$binary")"
fi
# The companion's own files (a single file's menu entry, the browser
# profile) go to a data folder of the test's.
# xvfb-run keeps its own temporary folder in the test's too.
TMPDIR="$work" XDG_DATA_HOME="$work/data" QMM_START_PAGE='dev/smoke.html#report&navigate&exit=7' \
  QMM_SCREENSHOT=$screenshot timeout 90 xvfb-run -a "$binary" >"$log" 2>&1
code=$?
cat "$log"

if [ "$code" -ne 7 ] && grep -q "The window cannot start" "$log"; then
  echo "SKIPPED: WebKitGTK could not start under Xvfb on this machine (exit $code)" >&2
  exit 77
fi
failed=0
if [ "$code" -ne 7 ]; then
  echo "FAIL: exit code $code, expected the 7 the page asked for" >&2
  failed=1
fi
for check in painted call error argument_error log csp navigation; do
  if ! grep -q "^qmm-dev: $check " "$log"; then
    echo "FAIL: the page never reported '$check'" >&2
    failed=1
  elif grep "^qmm-dev: $check " "$log" | grep -q '"ok":false'; then
    echo "FAIL: check '$check' failed in the page" >&2
    failed=1
  fi
done
if [ "$(head -c 8 "$screenshot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
  echo "FAIL: no PNG screenshot at $screenshot" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "window smoke test passed; screenshot at $screenshot"
exit "$failed"
