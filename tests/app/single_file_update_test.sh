#!/usr/bin/env bash
# The single file updates itself as one file: through the stand-in service,
# `invoke install_app_update` replaces the file at its path with the
# announced build (the old one kept as "<file>.old"), and the new file,
# started by the update, opens its window from the module inside itself
# (its folder holds no module) under the virtual X server, deletes the old
# copy at its start and saves a picture of its page.
# Run under xvfb-run. Usage: single_file_update_test.sh SINGLE_FILE_DEV SERVICE_PY
set -uo pipefail
single=$1
service=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display (run under xvfb-run)" >&2; exit 1; }

name=quorvale-mod-manager-linux-x86_64
mkdir -p "$work/app" "$work/home" "$work/state/root/downloads"
app="$work/app/$name"
cp "$single" "$app"
# The new build: the same program with bytes after its end, so the two
# files differ and both run.
new="$work/state/root/downloads/$name"
{ cat "$single"; printf '\nqmm update test: the new build\n'; } > "$new"
size=$(stat -c %s "$new")
digest=$(sha256sum "$new" | cut -d' ' -f1)
printf '{"version": "9.9.9", "size": %s, "sha256": "%s"}\n' "$size" "$digest" \
  > "$work/state/root/downloads/app-version-linux.json"

python3 "$service" --state "$work/state" > "$work/service.log" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -s "$work/state/port" ] && break; sleep 0.1; done
[ -s "$work/state/port" ] || { cat "$work/service.log" >&2; echo "FAIL: the stand-in service did not start" >&2; exit 1; }
port=$(cat "$work/state/port")

shot="$work/new-window.png"
reply=$(env HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" QMM_SERVICE_HOST="127.0.0.1:$port" \
  CURL_CA_BUNDLE="$work/state/ca.pem" QMM_START_PAGE='dev/smoke.html#report&exit=7' QMM_SCREENSHOT="$shot" \
  timeout 120 "$app" invoke install_app_update 2> "$work/update.err")
code=$?
[ "$code" -eq 0 ] || { fail "install_app_update exited $code: $reply"; cat "$work/update.err" >&2; }
[ "$reply" = '"9.9.9"' ] || fail "install_app_update answered $reply"
cmp -s "$app" "$new" || fail "the file at $app is not the new build"
[ -x "$app" ] || fail "the new file is not executable"

# The new file's window: its picture, and the old copy gone at its start.
for _ in $(seq 600); do [ -s "$shot" ] && break; sleep 0.1; done
if [ "$(head -c 8 "$shot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
  fail "the new file did not open its window (no picture at $shot)"
fi
for _ in $(seq 100); do [ -e "$app.old" ] || break; sleep 0.1; done
[ -e "$app.old" ] && fail "the new file did not delete the old copy at its start"
for other in "$work/app"/* "$work/app"/.[!.]*; do
  [ -e "$other" ] && [ "$other" != "$app" ] && fail "beside the file: $(basename "$other")"
done

[ "$failed" -eq 0 ] && echo "single file update test passed"
exit "$failed"
