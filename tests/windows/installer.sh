#!/usr/bin/env bash
# The Windows installer (BUILD/CorvanaDadir-<version>-setup.exe) under Wine, in a Wine prefix made
# for this run, as a player's fresh Windows would be:
#  1. a silent install (/S) puts the app, its WebView2 loader, the CLI and the uninstaller under
#     %LOCALAPPDATA%\Programs\Corvana Dadir, a Start-menu entry and the "Apps & features" key, and
#     says on its standard error that the WebView2 runtime is missing and where to get it;
#  2. the installed app, started from there, reports the missing runtime and exits non-zero,
#     without crash or hang;
#  3. with the installed program held as a running one is, the uninstaller says to close the app
#     and removes nothing, and an install (an update) moves the program aside and writes the new
#     one; installed again (as an update does) with a runtime registered, too old, or only per
#     user, the runtime check says what it should, and the moved-aside program is gone;
#  4. the uninstaller named by the key (QuietUninstallString, as "Apps & features" runs it) removes
#     the files, the Start-menu entry and the key: the drive holds what it held before the install,
#     but for the app's own data folder, which is the player's.
# Usage: installer.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: installer.sh BUILD_DIR}" && pwd)"
version="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$root/config/app.json")"
installer="$build/CorvanaDadir-$version-setup.exe"
work="$(mktemp -d)"
export CORVANA_WINEPREFIX="$work/prefix"
# Each step waits for every program of the prefix to end (the uninstaller goes on in a copy of
# itself after the one started has returned), so the next one starts with a new Wine server.
# A program that hangs is ended with the prefix's server, and the step fails.
settle() {
  timeout 120 env WINEPREFIX="$CORVANA_WINEPREFIX" wineserver -w && return 0
  echo "FAIL: a program in the Wine prefix did not end"
  WINEPREFIX="$CORVANA_WINEPREFIX" wineserver -k 2>/dev/null
  WINEPREFIX="$CORVANA_WINEPREFIX" wineserver -w
  return 1
}
cleanup() {
  WINEPREFIX="$CORVANA_WINEPREFIX" wineserver -k 2>/dev/null
  settle
  rm -rf "$work"
}
trap cleanup EXIT
wine_run() {
  timeout 120 "$root/scripts/windows/wine" "$@"
  local code=$?
  settle || { status=1; return 124; }
  return $code
}
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
[ -f "$installer" ] || { echo "FAIL: no installer at $installer"; exit 1; }

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.corvana.arena.client'
runtime_subkey='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
missing_text="Corvana Dadir needs the Microsoft Edge WebView2 Runtime (version 101 or later), which is not installed. Install the Evergreen WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/"

echo "--- a fresh Wine prefix"
wine_run cmd /c 'echo %LOCALAPPDATA%' >"$work/localappdata" 2>/dev/null || { echo "FAIL: no Wine prefix"; exit 1; }
local_app_data="$(WINEPREFIX="$CORVANA_WINEPREFIX" winepath -u "$(tr -d '\r\n' <"$work/localappdata")" 2>/dev/null)"
settle
folder="${local_app_data%/}/Programs/Corvana Dadir"
start_menu_entry="$(dirname "$local_app_data")/Roaming/Microsoft/Windows/Start Menu/Programs/Corvana Dadir.lnk"
snapshot() { (cd "$CORVANA_WINEPREFIX/drive_c" && find . -path '*/Temp' -prune -o -print | LC_ALL=C sort); }
snapshot >"$work/before.txt"

echo "--- silent install"
started=$(date +%s.%N)
wine_run "$installer" /S >"$work/install.out" 2>&1
code=$?
ended=$(date +%s.%N)
tr -d '\r' <"$work/install.out" >"$work/install.txt"
[ "$code" -eq 0 ] || fail "the silent install ended with status $code: $(cat "$work/install.txt")"
awk -v s="$started" -v e="$ended" -v size="$(stat -c %s "$installer")" \
  'BEGIN { printf "silent install: %.1f s (the Wine prefix ready), installer %d bytes\n", e - s, size }'
grep -qxF "$missing_text" "$work/install.txt" || fail "the install did not name the missing runtime: $(cat "$work/install.txt")"
for pair in "corvana-dadir.exe:$build/corvana-dadir.exe" "WebView2Loader.dll:$build/WebView2Loader.dll" \
  "corvana-dadir-cli.exe:$build/corvana-dadir-cli.exe"; do
  cmp -s "$folder/${pair%%:*}" "${pair#*:}" || fail "${pair%%:*} is not installed as built"
done
[ -f "$folder/uninstall.exe" ] || fail "no uninstaller in $folder"
[ -f "$start_menu_entry" ] || fail "no Start-menu entry at $start_menu_entry"
wine_run reg query "$uninstall_key" 2>/dev/null | tr -d '\r' >"$work/key.txt"
windows_folder='C:\users\'"$(basename "$(dirname "$(dirname "$local_app_data")")")"'\AppData\Local\Programs\Corvana Dadir'
for value in "DisplayName REG_SZ Corvana Dadir" "DisplayVersion REG_SZ $version" \
  "InstallLocation REG_SZ $windows_folder" "UninstallString REG_SZ \"$windows_folder\\uninstall.exe\"" \
  "QuietUninstallString REG_SZ \"$windows_folder\\uninstall.exe\" /S" "DisplayIcon REG_SZ $windows_folder\\corvana-dadir.exe"; do
  grep -qxF "$value" < <(sed -E 's/^ +//; s/ {4}/ /g' "$work/key.txt") ||
    fail "the uninstall key has no \"$value\": $(cat "$work/key.txt")"
done

echo "--- the installed app without a runtime"
wine_run "$folder/corvana-dadir.exe" >"$work/app.out" 2>&1
code=$?
[ "$code" -ne 0 ] && [ "$code" -ne 124 ] || fail "the installed app: exit status $code (non-zero expected, 124 is a hang)"
grep -qF "Install the Evergreen WebView2 Runtime" "$work/app.out" ||
  fail "the installed app did not name the runtime: $(cat "$work/app.out")"
grep -qiE 'unhandled exception|page fault' "$work/app.out" && fail "the installed app crashed: $(cat "$work/app.out")"

echo "--- the app running: uninstalling removes nothing, an update goes through"
# hold_image.exe maps the installed program as a running one is mapped, until told to let go.
ready="$work/held.ready"
release="$work/held.release"
"$root/scripts/windows/wine" "$build/hold_image.exe" "$windows_folder\\corvana-dadir.exe" "Z:${ready//\//\\}" \
  "Z:${release//\//\\}" >/dev/null 2>&1 &
holder=$!
for ((i = 0; i < 600; i++)); do
  [ -f "$ready" ] || ! kill -0 "$holder" 2>/dev/null && break
  sleep 0.1
done
if [ ! -f "$ready" ]; then
  fail "the installed program could not be held"
else
  # The uninstaller goes on in a copy of itself; its answer on the inherited standard error says
  # when it is done.
  timeout 120 "$root/scripts/windows/wine" "$folder/uninstall.exe" /S >"$work/held-uninstall.out" 2>&1
  for ((i = 0; i < 600; i++)); do
    grep -qF "is running" "$work/held-uninstall.out" && break
    sleep 0.1
  done
  grep -qxF "Corvana Dadir is running: close it and uninstall again." < <(tr -d '\r' <"$work/held-uninstall.out") ||
    fail "uninstalling the running app did not say to close it: $(cat "$work/held-uninstall.out")"
  for name in corvana-dadir.exe WebView2Loader.dll corvana-dadir-cli.exe uninstall.exe; do
    [ -f "$folder/$name" ] || fail "uninstalling the running app removed $name"
  done
  [ -f "$start_menu_entry" ] || fail "uninstalling the running app removed the Start-menu entry"
  timeout 120 "$root/scripts/windows/wine" reg query "$uninstall_key" >/dev/null 2>&1 ||
    fail "uninstalling the running app removed the uninstall key"
  # An update while the app runs: the running program is moved aside and the new one written.
  timeout 120 "$root/scripts/windows/wine" "$installer" /S >"$work/held-install.out" 2>&1 ||
    fail "installing over the running app: status $?: $(cat "$work/held-install.out")"
  cmp -s "$folder/corvana-dadir.exe" "$build/corvana-dadir.exe" || fail "the update did not write the new program"
  [ -f "$folder/corvana-dadir.exe.old" ] || fail "the running program was not moved aside"
fi
touch "$release"
wait "$holder"
settle || status=1

echo "--- the runtime check, installed again over the first install"
# root and view of the runtime's key | its version | what the setup must say ("" for nothing)
cases=(
  "HKLM\\Software\\WOW6432Node|120.0.2210.91|"
  "HKCU\\Software|101.0.1210.39|"
  "HKLM\\Software\\WOW6432Node|100.0.1185.36|Corvana Dadir needs the Microsoft Edge WebView2 Runtime version 101 or later; version 100.0.1185.36 is installed. Update it, or install the Evergreen WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/"
  "HKCU\\Software|0.0.0.0|$missing_text"
)
for case in "${cases[@]}"; do
  IFS='|' read -r where pv want <<<"$case"
  key="$where\\$runtime_subkey"
  wine_run reg add "$key" /v pv /d "$pv" /f >/dev/null 2>&1 || fail "could not register a runtime at $key"
  wine_run "$installer" /S >"$work/again.out" 2>&1
  code=$?
  said="$(tr -d '\r' <"$work/again.out")"
  [ "$code" -eq 0 ] || fail "install with runtime $pv at $where: status $code"
  [ "$said" == "$want" ] || fail "install with runtime $pv at $where said \"$said\", not \"$want\""
  wine_run reg delete "$key" /f >/dev/null 2>&1
done
[ "$(wine_run reg query "$uninstall_key" 2>/dev/null | tr -d '\r')" == "$(cat "$work/key.txt")" ] ||
  fail "installing again changed the uninstall key"
ls "$folder" | LC_ALL=C sort | tr '\n' ' ' >"$work/files.txt"
[ "$(cat "$work/files.txt")" == "WebView2Loader.dll corvana-dadir-cli.exe corvana-dadir.exe uninstall.exe " ] ||
  fail "after installing again the folder holds: $(cat "$work/files.txt")"

echo "--- uninstall as Apps & features does"
quiet="$(sed -nE 's/^ +QuietUninstallString +REG_SZ +"([^"]+)" \/S$/\1/p' "$work/key.txt")"
[ -n "$quiet" ] || fail "no QuietUninstallString to run"
wine_run "$quiet" /S >"$work/uninstall.out" 2>&1 || fail "the uninstaller ended with status $?: $(cat "$work/uninstall.out")"
[ -e "$folder" ] && fail "the program folder is still there: $(ls -A "$folder")"
[ -e "$start_menu_entry" ] && fail "the Start-menu entry is still there"
wine_run reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall key is still there"
grep -qF 'com.corvana.arena.client' "$CORVANA_WINEPREFIX/user.reg" && fail "the user's registry still names the app"
# What the drive holds now against before: only the app's data folder, made by the app's start.
snapshot >"$work/after.txt"
data="./${local_app_data#"$CORVANA_WINEPREFIX/drive_c/"}/com.corvana.arena.client"
diff "$work/before.txt" "$work/after.txt" | grep -E '^[<>]' | grep -vF "> $data" >"$work/left.txt"
[ -s "$work/left.txt" ] && fail "the drive differs from before the install (< gone, > left):"$'\n'"$(cat "$work/left.txt")"
exit $status
