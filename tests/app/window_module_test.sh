#!/usr/bin/env bash
# The window's module is loaded only when a window opens:
#  - neither executable links GTK, WebKitGTK or their libraries (ldd lists
#    every library loaded at start, transitively), while the module does;
#  - an executable whose module is missing, is not a shared object, or has
#    no entry point says the window cannot start, gives the `--serve` hint
#    and the start-up failure text, and exits 1 without crashing.
# Usage: window_module_test.sh DEV_BINARY RELEASE_BINARY MODULE STUB_MODULE
set -uo pipefail
dev=$1
release=$2
module=$3
stub=$4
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

name=$(basename "$module")
# Each case: a copy of the dev executable in a folder of its own, with or
# without something in the module's place.
check_case() {  # CASE EXPECTED_REASON
  local dir="$work/$1"
  local log="$dir/stderr"
  env -i PATH=/usr/bin:/bin HOME="$work" QMM_SERVICE_HOST=halcyron.example.net "$dir/app" > "$dir/stdout" 2> "$log"
  local code=$?
  if [ "$code" -ne 1 ]; then fail "$1: exit code $code, expected 1"; cat "$log" >&2; return; fi
  grep -qF "The window cannot start ($2" "$log" || { fail "$1: no reason '$2'"; cat "$log" >&2; }
  # shellcheck disable=SC2016 # the backticks are the message's own text
  grep -qF '`--serve` shows the page in a browser' "$log" || fail "$1: no --serve hint"
  [ "$(tail -n 1 "$log")" = "error while running Halcyron.example.net installer" ] ||
    fail "$1: last line is not the start-up failure text: $(tail -n 1 "$log")"
}
for case in missing garbage no_entry; do
  mkdir -p "$work/$case"
  cp "$dev" "$work/$case/app"
done
printf 'not a shared object\n' > "$work/garbage/$name"
cp "$stub" "$work/no_entry/$name"

check_case missing "its window module is missing"
check_case garbage "its window module cannot be loaded"
check_case no_entry "its window module $work/no_entry/$name has no entry point"

# The same copy still answers `invoke` without any module.
reply=$(env -i PATH=/usr/bin:/bin HOME="$work" "$work/missing/app" invoke launch_args) || fail "invoke failed: $reply"
[ "$reply" = "false" ] || fail "invoke launch_args answered $reply"

[ "$failed" -eq 0 ] && echo "window module test passed"
exit "$failed"
