#!/usr/bin/env bash
# The real window on a Steam Deck's screen: 1280 x 800 device pixels at a
# scale of 2 under a virtual X server. Its smallest and first sizes fit the
# screen (the 400 x 520 minimum would not), the zoom kept from the last start
# applies to the page, and Ctrl + zooms in and keeps the new level.
# Usage: window_fit.sh DEV_BINARY
set -uo pipefail
binary=$1

if ! command -v xvfb-run >/dev/null || ! command -v xprop >/dev/null; then
  echo "xvfb-run or xprop is missing: run scripts/setup.sh" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/rizev.quorvale.installer"
printf '1.250' >"$work/data/rizev.quorvale.installer/window-zoom"

cat >"$work/run.sh" <<'INNER'
#!/usr/bin/env bash
set -u
"$BINARY" >"$WORK/log" 2>&1 &
pid=$!
hints=""
for _ in $(seq 1 150); do
  if grep -q "^qmm-dev: painted " "$WORK/log" 2>/dev/null; then
    hints=$(xprop -name "HALCYRON Ver Odevazire" WM_NORMAL_HINTS 2>/dev/null)
    geometry=$(xwininfo -name "HALCYRON Ver Odevazire" 2>/dev/null)
    [ -n "$hints" ] && break
  fi
  sleep 0.2
done
printf '%s\n' "$hints" >"$WORK/hints"
printf '%s\n' "$geometry" >"$WORK/geometry"
# Ctrl + zooms in one step from the kept 125 %, which is kept again.
python3 "$KEYS" Control_L+equal
for _ in $(seq 1 25); do
  [ "$(cat "$WORK/data/rizev.quorvale.installer/window-zoom")" != "1.250" ] && break
  sleep 0.2
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INNER
chmod +x "$work/run.sh"

BINARY=$binary WORK=$work KEYS="$(dirname "$0")/press_keys.py" GDK_SCALE=2 GDK_DPI_SCALE=0.5 XDG_DATA_HOME="$work/data" HOME="$work" \
  QMM_START_PAGE='dev/smoke.html#report' \
  timeout 90 xvfb-run -a -s "-screen 0 1280x800x24" "$work/run.sh"
cat "$work/log"

if grep -q "The window cannot start" "$work/log"; then
  echo "SKIPPED: WebKitGTK could not start under Xvfb on this machine" >&2
  exit 77
fi
failed=0
min=$(grep -o 'minimum size: [0-9]* by [0-9]*' "$work/hints")
width=$(sed -n 's/^ *Width: //p' "$work/geometry")
height=$(sed -n 's/^ *Height: //p' "$work/geometry")
echo "hints: ${min:-none}; window ${width:-?} x ${height:-?} device pixels"
read -r min_w min_h <<<"${min//[!0-9 ]/}"
if [ -z "${min_w:-}" ] || [ "$min_w" -gt 1280 ] || [ "$min_h" -gt 800 ]; then
  echo "FAIL: the minimum size ${min_w:-?} x ${min_h:-?} does not fit 1280 x 800" >&2
  failed=1
fi
# 400 logical pixels wide fit (800 device pixels); 520 high do not.
if [ "${min_w:-0}" -ne 800 ] || [ "${min_h:-0}" -ge 1040 ]; then
  echo "FAIL: expected a minimum of 800 x at most 800, got ${min_w:-?} x ${min_h:-?}" >&2
  failed=1
fi
if [ -z "$width" ] || [ "$width" -gt 1280 ] || [ "$height" -gt 800 ]; then
  echo "FAIL: the window (${width:-?} x ${height:-?}) is larger than the screen" >&2
  failed=1
fi
# The page's width in CSS pixels is the window's width at the kept zoom of
# 125 % (in logical or, as this WebKit under Xvfb counts it, device pixels).
page_width=$(grep "^qmm-dev: painted " "$work/log" | grep -o '"width":[0-9]*' | head -1 | cut -d: -f2)
zoomed=$(( ${page_width:-0} * 5 / 4 ))
if [ "$zoomed" -ne "${width:-0}" ] && [ "$zoomed" -ne $(( ${width:-0} / 2 )) ]; then
  echo "FAIL: the page is ${page_width:-?} CSS pixels wide in a window ${width:-?} wide: not at 125 %" >&2
  failed=1
fi
kept=$(cat "$work/data/rizev.quorvale.installer/window-zoom")
if [ "$kept" != "1.375" ]; then
  echo "FAIL: after Ctrl + the kept zoom is ${kept:-none}, expected 1.375 (125 % and one step of 10 %)" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "window fit test passed"
exit "$failed"
