#!/usr/bin/env bash
# The window's module is loaded only when a window opens, and a window that
# cannot open takes the browser path:
#  - neither executable links GTK, WebKitGTK or their libraries (ldd lists
#    every library loaded at start, transitively), while the module does;
#  - an executable whose module is missing, is not a shared object or has
#    no entry point, and a single file whose embedded module is damaged, say
#    why on stderr and show the page in a browser app window: the stand-in
#    browser (chromium on PATH) gets the app window's arguments with the
#    companion's own profile, trades the ticket and makes one call, and the
#    companion ends once it has gone;
#  - with no display, the address is printed as `--serve` prints it;
#  - with a display but no browser at all, the failure is shown where the
#    desktop offers a way (a stand-in notify-send) and on stderr, exit 1.
# Usage: window_module_test.sh DEV_BINARY RELEASE_BINARY MODULE STUB_MODULE STANDIN_BROWSER SINGLE_FILE_DEV
set -uo pipefail
dev=$1
release=$2
module=$3
stub=$4
browser=$5
single=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

desktop='libgtk-3|libgdk-3|libwebkit2gtk|libjavascriptcoregtk|libsoup|libatk|libcairo|libpango'
# (ldd's output is taken whole first: a grep that stops at its first match
# would make ldd fail on a closed pipe.)
for exe in "$dev" "$release"; do
  libraries=$(ldd "$exe") || fail "ldd cannot read $exe"
  if grep -E "$desktop" <<< "$libraries"; then fail "$(basename "$exe") loads desktop libraries at start"; fi
done
libraries=$(ldd "$module") || fail "ldd cannot read $module"
grep -q libwebkit2gtk <<< "$libraries" || fail "the module $(basename "$module") does not link WebKitGTK"

# The stand-in browser as the only browser; the tools folder holds nothing else.
mkdir -p "$work/tools"
cp "$browser" "$work/tools/chromium"

name=$(basename "$module")
# Each case: a copy of an executable in a folder of its own, with or
# without something in the module's place.
browser_case() {  # CASE EXPECTED_REASON
  local dir="$work/$1"
  local log="$dir/browser.log"
  timeout 60 env -i PATH="$work/tools" HOME="$dir/home" DISPLAY=:qmm-test QMM_STANDIN_BROWSER_LOG="$log" \
    "$dir/app" > "$dir/stdout" 2> "$dir/stderr"
  local code=$?
  if [ "$code" -ne 0 ]; then fail "$1: exit code $code, expected 0"; cat "$dir/stderr" >&2; return; fi
  grep -qF "The window cannot start ($2" "$dir/stderr" || { fail "$1: no reason '$2'"; cat "$dir/stderr" >&2; }
  grep -qF "the page opens in a browser instead" "$dir/stderr" || fail "$1: no word of the browser"
  grep -q '^arg --app=http://127.0.0.1:[0-9]*/index.html#qmm-ticket=' "$log" || { fail "$1: no app window"; cat "$log" >&2; }
  grep -qxF "arg --user-data-dir=$dir/home/.local/share/rizev.quorvale.installer/browser" "$log" ||
    fail "$1: not the companion's own profile"
  grep -qxF "arg --window-size=440,680" "$log" || fail "$1: not the window's size"
  grep -qxF "session 200" "$log" || fail "$1: the ticket was not traded"
  grep -qxF 'launch_args {"kind":"value","payload":false}' "$log" || fail "$1: no call through the bridge"
}
for case in missing garbage no_entry; do
  mkdir -p "$work/$case"
  cp "$dev" "$work/$case/app"
done
printf 'not a shared object\n' > "$work/garbage/$name"
cp "$stub" "$work/no_entry/$name"
browser_case missing "its window module is missing"
browser_case garbage "its window module cannot be loaded"
browser_case no_entry "its window module has no entry point"

# The single file with one byte of its embedded module changed, in the
# middle where the dynamic loader would read it.
mkdir -p "$work/damaged"
cp "$single" "$work/damaged/app"
start=$(nm "$single" | awk '$3 == "qmm_embedded_window_module" { print $1 }')
end=$(nm "$single" | awk '$3 == "qmm_embedded_window_module_end" { print $1 }')
# The file offset of an address in .rodata.
read -r section_address section_offset < <(readelf -SW "$single" | sed 's/^ *\[ *[0-9]*\]//' |
  awk '$1 == ".rodata" { print $3, $4 }')
if [ -z "$start" ] || [ -z "$end" ] || [ -z "${section_address:-}" ]; then
  fail "no embedded window module in $(basename "$single")"
else
  middle=$(( (0x$start + 0x$end) / 2 - 0x$section_address + 0x$section_offset ))
  printf '\xff' | dd of="$work/damaged/app" bs=1 seek="$middle" conv=notrunc status=none
  browser_case damaged "its window module is damaged"
fi

# No display: the address, as `--serve` prints it, and the page is served.
mkdir -p "$work/headless"
env -i PATH="$work/tools" HOME="$work/headless" "$work/missing/app" > "$work/headless/stdout" 2> "$work/headless/stderr" &
pid=$!
for _ in $(seq 100); do [ -s "$work/headless/stdout" ] && break; sleep 0.1; done
address=$(head -n 1 "$work/headless/stdout")
[[ "$address" == http://127.0.0.1:*#qmm-ticket=* ]] || { fail "no display: no address printed ($address)"; cat "$work/headless/stderr" >&2; }
port=${address#http://127.0.0.1:}
port=${port%%/*}
status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Sec-Fetch-Site: none' "http://127.0.0.1:$port/" || true)
[ "$status" = "200" ] || fail "no display: the page is not served ($status)"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null

# A display but no browser and no xdg-open: the player is told where the
# desktop can show it.
mkdir -p "$work/nothing/tools"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s"\n' "$work/nothing/notified" > "$work/nothing/tools/notify-send"
chmod +x "$work/nothing/tools/notify-send"
env -i PATH="$work/nothing/tools" HOME="$work/nothing" DISPLAY=:qmm-test /bin/sh -c "exec '$work/missing/app'" \
  > /dev/null 2> "$work/nothing/stderr"
code=$?
[ "$code" -eq 1 ] || fail "nothing to show: exit code $code, expected 1"
grep -qF "error while running Halcyron.example.net installer" "$work/nothing/stderr" ||
  { fail "nothing to show: no failure text on stderr"; cat "$work/nothing/stderr" >&2; }
grep -qF "No browser could be started" "$work/nothing/notified" 2>/dev/null ||
  fail "nothing to show: notify-send did not get the failure"

# The same copy still answers `invoke` without any module.
reply=$(env -i PATH=/usr/bin:/bin HOME="$work" "$work/missing/app" invoke launch_args) || fail "invoke failed: $reply"
[ "$reply" = "false" ] || fail "invoke launch_args answered $reply"

[ "$failed" -eq 0 ] && echo "window module test passed"
exit "$failed"
