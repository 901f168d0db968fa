#!/usr/bin/env bash
# Checks the Linux package as a player's system would see it: the desktop
# entry and the metainfo validate, lintian finds no error in the .deb, and
# the executable unpacked from it runs from any folder and finds the
# resource folder that came with it.
# Usage: linux_package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

id=$(sed -n "s/^QMM_IDENTIFIER:STRING=//p" "$build/CMakeCache.txt")
[ -n "$id" ] || fail "no QMM_IDENTIFIER in the build's cache"

desktop-file-validate "$build/packaging/$id.desktop" || fail "desktop entry does not validate"
appstreamcli validate --no-net "$build/packaging/$id.metainfo.xml" || fail "metainfo does not validate"

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" > "$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/quorvale-mod-manager_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "no .deb was made"
deb=${debs[0]}

# Errors and warnings both fail; what lintian only mentions (I:) is accepted.
lintian --fail-on error,warning "$deb" 2> >(grep -v "running with root privileges" >&2) || fail "lintian objects"

depends=$(dpkg-deb -f "$deb" Depends)
for tool in curl xdg-utils libc6 libwebkit2gtk-4.1-0 libgtk-3-0; do
  [[ "$depends" == *"$tool"* ]] || fail "Depends lacks $tool: $depends"
done

root="$work/unpacked"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/quorvale-mod-manager "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml" \
         "usr/share/icons/hicolor/scalable/apps/$id.svg" usr/share/quorvale-mod-manager/payload/README \
         usr/lib/x86_64-linux-gnu/quorvale-mod-manager/quorvale-mod-manager-window.so; do
  [ -e "$root/$f" ] || fail "the package lacks $f"
done

# A game folder and a bundled loader package and plugin in the unpacked
# share folder. The service cannot be reached (every request goes to a
# closed port), so installing succeeds only from the bundled files.
# A Steam install in the sandbox's home holding the game; the save folder
# lies in the game's Proton prefix.
app_id=$(sed -n "s/^QMM_STEAM_APP_ID:STRING=//p" "$build/CMakeCache.txt")
tree=$(python3 "$(dirname "$(realpath "$0")")/../standins/sandbox.py" steam-tree "$work/home/.local/share/Steam" "$app_id")
{ read -r game; read -r saves; } <<< "$tree"
mkdir -p "$saves"
printf 'a save' > "$saves/Ann.jrf"
payload="$root/usr/share/quorvale-mod-manager/payload"
printf 'MZ stand-in plugin' > "$payload/HalcyronClient.dll"
"$build/tests/standins/write_loader_package" "$payload/BepInEx-Unity.IL2CPP-win-x64.zip"

# Started through a link from another folder, as a launcher in ~/.local/bin would.
mkdir -p "$work/elsewhere"
ln -s "$root/usr/bin/quorvale-mod-manager" "$work/elsewhere/quorvale-mod-manager"
run() {
  (cd "$work" && env -i HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" PATH=/usr/bin:/bin \
     USER=qmm-package-test https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 \
     "$work/elsewhere/quorvale-mod-manager" invoke "$@")
}

status=$(run check_mod_status "{\"gameDir\": \"$game\"}" 2> "$work/status.err") || {
  cat "$work/status.err"; fail "check_mod_status failed: $status"; }
[[ "$status" == *'"state":"vanilla"'* || "$status" == *'"state": "vanilla"'* ]] || fail "unexpected status: $status"

reply=$(run install_mod "{\"gameDir\": \"$game\"}" 2> "$work/install.err") || {
  cat "$work/install.err"; fail "install_mod failed: $reply"; }
grep -q "Version info unavailable; installing the bundled HalcyronClient" "$work/install.err" ||
  { cat "$work/install.err"; fail "the bundled plugin was not used"; }
cmp -s "$payload/HalcyronClient.dll" "$game/BepInEx/plugins/HalcyronClient/HalcyronClient.dll" ||
  fail "the installed plugin is not the bundled one"
[ -f "$game/winhttp.dll" ] || fail "the bundled loader package was not installed"
ls "$work/home/.local/share/$id/save-backups/"*.zip > /dev/null 2>&1 || fail "no automatic backup of the saves was made"
# The window finds its module in the package: with a display that cannot
# be opened it gets as far as looking for one (and then, with no browser or
# opener on PATH, ends with the failure text).
mkdir -p "$work/no-tools"
(cd "$work" && timeout 60 env -i HOME="$work/home" PATH="$work/no-tools" DISPLAY=:qmm-none \
  "$work/elsewhere/quorvale-mod-manager") > /dev/null 2> "$work/window.err" &&
  fail "the window opened on a display that does not exist"
grep -qF "The window cannot start (no display)" "$work/window.err" ||
  { cat "$work/window.err"; fail "the unpacked program did not find its window module"; }
echo "package ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
