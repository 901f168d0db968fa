#!/usr/bin/env bash
# The single file on a system that has nothing but the C library: a root
# folder holding only the dynamic loader, libc and libm (no GTK, WebKitGTK,
# libstdc++, zlib or libcrypto), entered with `unshare --user --map-root-user`
# and chroot, with /proc, /dev/null, a fresh home and the stand-in browser
# (as /usr/bin/chromium, the one tool these paths call) mounted for each run.
# The root is made once per build folder and reused. In it:
#  - `invoke launch_args` and `invoke detect_game_install` on a Steam tree;
#  - `--serve` prints its address and serves the page;
#  - the window start takes the browser path: the stand-in browser gets the
#    app window and drives one call through the bridge, and the companion
#    ends once it has gone;
#  - the menu entry: made pointing at the file, moved with it, replaced when
#    its file is gone, never made from /usr, a foreign one left alone,
#    removed by --remove-menu-entry; the Play launcher starts the same file.
# A machine that cannot make the root fails the test, saying why.
# Usage: single_file_root_test.sh SINGLE_FILE STANDIN_BROWSER ROOT_DIR SANDBOX_PY APP_ID IDENTIFIER
set -uo pipefail
single=$(realpath "$1")
browser=$(realpath "$2")
root=$3
sandbox=$4
app_id=$5
id=$6
name=$(basename "$single")
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

chroot_bin=$(command -v chroot || echo /usr/sbin/chroot)
if ! unshare --user --map-root-user --mount --pid --fork true 2> /tmp/qmm-unshare.$$; then
  echo "FAIL: cannot make the minimal root: unshare --user --map-root-user --mount --pid failed" \
       "($(cat /tmp/qmm-unshare.$$)); this machine must allow user namespaces" >&2
  rm -f /tmp/qmm-unshare.$$
  exit 1
fi
rm -f /tmp/qmm-unshare.$$
[ -x "$chroot_bin" ] || { echo "FAIL: cannot make the minimal root: no chroot (coreutils)" >&2; exit 1; }

# The root: the loader and the C library the single file names, at the
# paths the loader looks in, and mount points. Made again when missing or
# older than the system's C library.
libraries=$(ldd "$single") || { echo "FAIL: ldd cannot read $single" >&2; exit 1; }
mapfile -t wanted < <(awk '/=>/ { print $3 } /^\t\/.*ld-linux/ { print $1 }' <<< "$libraries")
stale=0
[ -f "$root/.made" ] || stale=1
for lib in "${wanted[@]}"; do [ "$(realpath "$lib")" -nt "$root/.made" ] && stale=1; done
if [ "$stale" -eq 1 ]; then
  rm -rf "$root"
  mkdir -p "$root"/{proc,dev,tmp,home/player,usr/bin} || { echo "FAIL: cannot make $root" >&2; exit 1; }
  for lib in "${wanted[@]}"; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib" || { echo "FAIL: cannot copy $lib into the root" >&2; exit 1; }
  done
  : > "$root/dev/null"
  : > "$root/usr/bin/chromium"
  touch "$root/.made"
fi
echo "minimal root: $(cd "$root" && find . -type f ! -name .made | sort | tr '\n' ' ')"
for banned in libstdc++ libgcc_s libz libcrypto libgtk libwebkit2gtk; do
  if find "$root" -name "$banned*" | grep -q .; then fail "the root holds $banned"; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/home"
mkdir -p "$home/Downloads"
cp "$single" "$home/Downloads/$name"

# in_root VAR=VALUE... -- PROGRAM ARGS...: runs PROGRAM inside the root with
# only the given environment (HOME and PATH always), for at most 90 seconds.
# unshare ignores SIGTERM while it waits for its child, so the time limit
# and stop_root use SIGKILL, and --kill-child takes the program down with it.
in_root() (
  vars=()
  while [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  # shellcheck disable=SC2016 # the script expands its own arguments
  exec timeout -s KILL 90 unshare --user --map-root-user --mount --pid --fork --kill-child -- bash -c '
    set -e
    root=$1 home=$2 browser=$3; shift 3
    mount -t proc proc "$root/proc"
    mount --bind /dev/null "$root/dev/null"
    mount -t tmpfs tmpfs "$root/tmp"
    mount --bind "$home" "$root/home/player"
    mount --bind "$browser" "$root/usr/bin/chromium"
    exec "$@"' in_root "$root" "$home" "$browser" \
    env -i HOME=/home/player PATH=/usr/bin "${vars[@]}" "$chroot_bin" "$root" "$@"
)
# Ends a background in_root: the processes below it from the deepest up
# (timeout, unshare, the program), never by name.
stop_root() {
  local child grandchild
  for child in $(pgrep -P "$1"); do
    for grandchild in $(pgrep -P "$child"); do pkill -KILL -P "$grandchild"; kill -KILL "$grandchild"; done
    kill -KILL "$child"
  done 2>/dev/null
  wait "$1" 2>/dev/null
}
app=/home/player/Downloads/$name

# One command, as the page would call it.
reply=$(in_root -- "$app" invoke launch_args)
[ "$reply" = "false" ] || fail "invoke launch_args answered '$reply'"

tree=$(python3 "$sandbox" steam-tree "$home/.local/share/Steam" "$app_id" --listed-as /home/player/.local/share/Steam) ||
  fail "cannot write the Steam tree"
game=$(head -n 1 <<< "$tree")
reply=$(in_root -- "$app" invoke detect_game_install 2> "$work/detect.err")
code=$?
[ "$code" -eq 0 ] || fail "invoke detect_game_install exited $code: $reply"
expected_game="/home/player${game#"$home"}"
python3 -c 'import json, sys; sys.exit(json.loads(sys.argv[1])["game_dir"] != sys.argv[2])' "$reply" "$expected_game" ||
  fail "detect_game_install found '$reply', expected game_dir $expected_game"

# --serve: the address on the first line, the page behind it.
in_root -- "$app" --serve --no-open > "$work/serve.out" 2> "$work/serve.err" &
pid=$!
for _ in $(seq 100); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
address=$(head -n 1 "$work/serve.out")
if [[ "$address" == http://127.0.0.1:*#qmm-ticket=* ]]; then
  port=${address#http://127.0.0.1:}
  port=${port%%/*}
  status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Sec-Fetch-Site: none' "http://127.0.0.1:$port/" || true)
  [ "$status" = "200" ] || fail "--serve: the page answered $status"
else
  fail "--serve printed '$address'"; cat "$work/serve.err" >&2
fi
stop_root "$pid"

# window_start APP: the player's start with a display, and no web view.
window_start() {
  rm -f "$home/browser.log"
  in_root DISPLAY=:0 QMM_STANDIN_BROWSER_LOG=/home/player/browser.log -- "$1" > "$work/window.out" 2> "$work/window.err"
}
entry="$home/.local/share/applications/$id.desktop"
icon="$home/.local/share/icons/hicolor/scalable/apps/$id.svg"
window_start "$app"
code=$?
[ "$code" -eq 0 ] || { fail "window start exited $code"; cat "$work/window.err" >&2; }
grep -qF "The window cannot start (its window module cannot be loaded" "$work/window.err" ||
  { fail "the window start did not say why it took the browser path"; cat "$work/window.err" >&2; }
grep -q '^arg --app=http://127.0.0.1:[0-9]*/index.html#qmm-ticket=' "$home/browser.log" 2>/dev/null ||
  fail "the stand-in browser was not started as an app window"
grep -qxF "arg --user-data-dir=/home/player/.local/share/$id/browser" "$home/browser.log" 2>/dev/null ||
  fail "the browser did not get the companion's own profile"
grep -qxF 'launch_args {"kind":"value","payload":false}' "$home/browser.log" 2>/dev/null ||
  { fail "no call went through the bridge"; cat "$home/browser.log" >&2; }

# The menu entry follows the file.
exec_of() { sed -n 's/^Exec=//p' "$entry" 2>/dev/null; }
[ "$(exec_of)" = "\"$app\"" ] || fail "menu entry Exec is '$(exec_of)', expected \"$app\""
grep -qxF "TryExec=$app" "$entry" || fail "menu entry has no TryExec for $app"
grep -qxF "Icon=$id" "$entry" || fail "menu entry names no icon $id"
cmp -s "$icon" "$(dirname "$0")/../../packaging/art/icon.svg" || fail "no icon at $icon"
desktop-file-validate "$entry" || fail "the menu entry does not validate"

mkdir -p "$home/Games"
mv "$home/Downloads/$name" "$home/Games/$name"
window_start "/home/player/Games/$name"
[ "$(exec_of)" = "\"/home/player/Games/$name\"" ] || fail "after a move the entry starts '$(exec_of)'"
# A second copy back in Downloads takes the one entry over; with the copy
# it named gone, the next start of the other copy puts it right.
cp "$home/Games/$name" "$home/Downloads/$name"
window_start "$app"
[ "$(exec_of)" = "\"$app\"" ] || fail "a second copy did not take the entry over: '$(exec_of)'"
rm "$home/Downloads/$name"
window_start "/home/player/Games/$name"
[ "$(exec_of)" = "\"/home/player/Games/$name\"" ] || fail "an entry of a deleted copy was not replaced: '$(exec_of)'"
app=/home/player/Games/$name

# The Play launcher starts the same file in play mode.
reply=$(in_root XDG_DESKTOP_DIR=/home/player/Desktop -- "$app" invoke play_shortcut '{"want": true}')
[ "$reply" = "true" ] || fail "play_shortcut answered '$reply'"
grep -qxF "Exec=\"$app\" --play" "$home/.local/share/applications/$id.play.desktop" 2>/dev/null ||
  fail "the Play launcher does not start $app --play"

# Removed on request, and only ours.
out=$(in_root -- "$app" --remove-menu-entry) || fail "--remove-menu-entry failed: $out"
if [ -e "$entry" ] || [ -e "$icon" ]; then fail "--remove-menu-entry left the entry or the icon"; fi
printf '[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n' > "$entry"
window_start "$app"
grep -qxF "Exec=mine" "$entry" || fail "a foreign entry was replaced"
in_root -- "$app" --remove-menu-entry > /dev/null 2>&1 && fail "--remove-menu-entry succeeded on a foreign entry"
grep -qxF "Exec=mine" "$entry" || fail "--remove-menu-entry removed a foreign entry"
rm "$entry"

# A copy in a system folder leaves the menu to its package.
cp "$home/Games/$name" "$work/system-copy"
rm -f "$home/browser.log"
# shellcheck disable=SC2016 # the script expands its own arguments
timeout -s KILL 60 unshare --user --map-root-user --mount --pid --fork --kill-child -- bash -c '
  root=$1 home=$2 browser=$3 copy=$4 chroot_bin=$5
  mount -t proc proc "$root/proc"; mount --bind /dev/null "$root/dev/null"; mount -t tmpfs tmpfs "$root/tmp"
  mount --bind "$home" "$root/home/player"
  mount -t tmpfs tmpfs "$root/usr/bin"; : > "$root/usr/bin/chromium"; mount --bind "$browser" "$root/usr/bin/chromium"
  : > "$root/usr/bin/app"; mount --bind "$copy" "$root/usr/bin/app"
  exec env -i HOME=/home/player PATH=/usr/bin DISPLAY=:0 QMM_STANDIN_BROWSER_LOG=/home/player/browser.log \
    "$chroot_bin" "$root" /usr/bin/app' x "$root" "$home" "$browser" "$work/system-copy" "$chroot_bin" > /dev/null 2>&1
grep -qxF 'launch_args {"kind":"value","payload":false}' "$home/browser.log" 2>/dev/null ||
  fail "the copy in /usr/bin did not show the page"
[ -e "$entry" ] && fail "a copy in /usr/bin made a menu entry"

[ "$failed" -eq 0 ] && echo "single file in the minimal root: passed"
exit "$failed"
