#!/usr/bin/env bash
# Opens the real window of the dev executable under a virtual X server on the
# smoke page, which makes one call, one failing call, one refused call and
# receives one progress line, then asks the companion to exit with code 7.
# Usage: window_smoke.sh DEV_BINARY SCREENSHOT_PNG
set -uo pipefail
binary=$1
screenshot=$2

if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing: run scripts/setup.sh" >&2
  exit 1
fi

rm -f "$screenshot"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
QMM_START_PAGE='dev/smoke.html#report&navigate&exit=7' QMM_SCREENSHOT=$screenshot \
  timeout 90 xvfb-run -a "$binary" >"$log" 2>&1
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
