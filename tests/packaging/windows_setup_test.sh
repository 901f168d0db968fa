#!/usr/bin/env bash
# Installs the companion with its setup program into a fresh Wine prefix,
# checks what the setup placed and registered, runs the installed copy, and
# uninstalls it again: the files and the registration go, the save backups
# stay. Usage: windows_setup_test.sh SETUP_EXE VERSION
set -euo pipefail
setup=$(realpath "$1")
version=$2
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
cleanup() { wineserver -k 2> /dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\HALCYRON Ver Odevazire'

# Wine writes to its own prefix only; every path is looked up inside it.
wine wineboot -i > /dev/null 2>&1
wine "$setup" /S
wineserver -w
users="$WINEPREFIX/drive_c/users"
installed=$(find "$users" -path "*/AppData/Local/Programs/HALCYRON Ver Odevazire" -type d | head -n 1)
[ -n "$installed" ] || fail "nothing was installed under the local programs folder"
for f in QuorvaleModManager.exe uninstall.exe; do
  [ -f "$installed/$f" ] || fail "$f is not in the installed folder"
done
[ -n "$(find "$users" -name 'HALCYRON Ver Odevazire.lnk' -path '*Start Menu*')" ] || fail "no Start-menu entry"

registration=$(wine reg query "$key" 2> /dev/null | tr -d '\r') || fail "no uninstall registration"
for value in DisplayName DisplayVersion Publisher DisplayIcon InstallLocation UninstallString \
             QuietUninstallString NoModify NoRepair; do
  grep -q "^ *$value " <<< "$registration" || fail "the registration lacks $value"
done
grep -Eq "^ *DisplayVersion +REG_SZ +$version$" <<< "$registration" || fail "DisplayVersion is not $version"

# The installed copy runs from its folder.
windows_dir=$(wine winepath -w "$installed" 2> /dev/null | tr -d '\r')
reply=$(wine "$windows_dir\\QuorvaleModManager.exe" invoke check_app_update 2> /dev/null | tr -d '\r') ||
  fail "check_app_update failed: $reply"
[[ "$reply" == *"\"current\":\"$version\""* ]] || fail "unexpected check_app_update reply: $reply"

# While the companion runs (it holds its running mark), a silent setup and a
# silent uninstall fail and change nothing; once it has ended, both work.
serve_log="$work/serve.log"
wine "$windows_dir\\QuorvaleModManager.exe" --serve --no-open --port 0 > "$serve_log" 2>&1 &
companion=$!
until grep -q '^http://127.0.0.1:' "$serve_log"; do
  kill -0 "$companion" 2> /dev/null || fail "the companion did not start: $(cat "$serve_log")"
  sleep 0.2
done
wine reg add "$key" /v DisplayVersion /d 0.0.1 /f > /dev/null 2>&1
if wine "$setup" /S; then fail "the setup reported success over a running companion"; fi
wine reg query "$key" /v DisplayVersion 2> /dev/null | tr -d '\r' | grep -Eq "DisplayVersion +REG_SZ +0.0.1$" ||
  fail "the refused setup changed DisplayVersion"
# In place (_?=), so its exit code is the uninstaller's own. The uninstaller
# reads _?= only unquoted, and wine would quote a folder with spaces: a batch
# file passes the command line as written.
printf '@"%s\\uninstall.exe" /S _?=%s\r\n@exit /b %%errorlevel%%\r\n' "$windows_dir" "$windows_dir" > "$work/uninstall-in-place.bat"
if wine cmd /c "$(wine winepath -w "$work/uninstall-in-place.bat" 2> /dev/null | tr -d '\r')"; then
  fail "the uninstaller reported success over a running companion"
fi
[ -f "$installed/QuorvaleModManager.exe" ] || fail "the refused uninstall removed the executable"
wine reg query "$key" > /dev/null 2>&1 || fail "the refused uninstall removed the registration"
wine taskkill /F /IM QuorvaleModManager.exe > /dev/null 2>&1 || true
wait "$companion" || true
wine "$setup" /S || fail "the setup failed after the companion ended"
wineserver -w
wine reg query "$key" /v DisplayVersion 2> /dev/null | tr -d '\r' | grep -Eq "DisplayVersion +REG_SZ +$version$" ||
  fail "the setup after the companion ended did not write DisplayVersion $version"

# A backup the player made; the uninstaller must leave it.
backups=$(dirname "$(dirname "$(dirname "$installed")")")/Roaming/rizev.quorvale.installer/save-backups
mkdir -p "$backups"
printf 'a backup' > "$backups/quorvale-saves-planted.zip"

wine "$installed/uninstall.exe" /S
wineserver -w
[ ! -e "$installed/QuorvaleModManager.exe" ] || fail "the executable is still there"
[ ! -e "$installed/uninstall.exe" ] || fail "uninstall.exe is still there"
[ ! -e "$installed" ] || fail "the installed folder is still there"
[ -z "$(find "$users" -name 'HALCYRON Ver Odevazire.lnk')" ] || fail "the Start-menu entry is still there"
if wine reg query "$key" > /dev/null 2>&1; then fail "the registration is still there"; fi
[ -f "$backups/quorvale-saves-planted.zip" ] || fail "the uninstaller removed a save backup"
echo "setup ok: $(basename "$setup"), $(stat -c %s "$setup") bytes"
