#!/usr/bin/env bash
# The update service on Windows, end to end under Wine, in a Wine prefix made for this run. The
# test copy of the app (the real app's code with the stand-in web view, whose page plays the update
# gate: check, download, install; tests/windows/webview2_standin.c) is installed as this version
# from its installer, then started against an endpoint on 127.0.0.1 (update_server.py) that
# offers the next version's installer, signed with a key made for the run:
#  1. a bad signature (the installer served is not the one signed) and 2. a connection cut in
#     the middle of the download each fail the download, and 3. a signed setup that fails (a
#     program that ends with a status other than 0, as the setup does when it cannot write a
#     file; tests/windows/hold_image.c, given the setup's arguments) fails the install; each leaves the installed app as it was: the same program, the same version under
#     "Apps & features", no installer in its data folder, no new version started;
#  4. a good signature: the download is verified, the installer runs silently into the app's
#     folder, the new version is started (its own update check reaches the endpoint under its
#     version) and the old one ends with status 0; the folder holds the new program and no
#     installer is left.
# Usage: update.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: update.sh BUILD_DIR}" && pwd)"
current="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$root/config/app.json")"
# The next version as the build made it (tests/windows/CMakeLists.txt): the patch number one higher.
next="$(python3 -c 'import sys; a, b, c = sys.argv[1].split("-")[0].split("+")[0].split("."); print(f"{a}.{b}.{int(c) + 1}")' "$current")"
current_installer="$build/update-test/CorvanaDadir-$current-setup.exe"
next_installer="$build/update-test/CorvanaDadir-$next-setup.exe"
work="$(mktemp -d)"
export CORVANA_WINEPREFIX="$work/prefix"
server=""
# As in installer.sh: each step waits for every program of the prefix to end, so the next one
# starts with a new Wine server; a program that hangs is ended with the server, and the step fails.
settle() {
  timeout 120 env WINEPREFIX="$CORVANA_WINEPREFIX" wineserver -w && return 0
  echo "FAIL: a program in the Wine prefix did not end"
  WINEPREFIX="$CORVANA_WINEPREFIX" wineserver -k 2>/dev/null
  WINEPREFIX="$CORVANA_WINEPREFIX" wineserver -w
  return 1
}
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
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
for file in "$current_installer" "$next_installer"; do
  [ -f "$file" ] || { echo "FAIL: no installer at $file"; exit 1; }
done

echo "--- the endpoint: version $next's installer, signed with a key made for the run"
"$root/scripts/update-signing/generate-key.sh" "$work/key" >"$work/pubkey" 2>/dev/null || { echo "FAIL: no key"; exit 1; }
pubkey="$(tr -d '\n' <"$work/pubkey")"
mkdir -p "$work/site/files"
cp "$next_installer" "$work/site/files/next-setup.exe"
cp "$next_installer" "$work/site/files/tampered-setup.exe"
printf 'x' >>"$work/site/files/tampered-setup.exe"
"$root/scripts/update-signing/sign-update.sh" "$work/key/corvana-dadir-update.key" "$next_installer" "$next" \
  "http://127.0.0.1/" "Test update" windows-x86_64 >"$work/manifest.json" 2>"$work/sign.err" ||
  { echo "FAIL: signing failed: $(cat "$work/sign.err")"; exit 1; }
cp "$build/hold_image.exe" "$work/site/files/failing-setup.exe"
"$root/scripts/update-signing/sign-update.sh" "$work/key/corvana-dadir-update.key" "$work/site/files/failing-setup.exe" \
  "$next" "http://127.0.0.1/" "Test update" windows-x86_64 >"$work/failing-manifest.json" 2>"$work/sign.err" ||
  { echo "FAIL: signing failed: $(cat "$work/sign.err")"; exit 1; }
/usr/bin/python3 "$root/tests/windows/update_server.py" "$work/site" "$work/port" "$work/requests.log" &
server=$!
for ((i = 0; i < 300; i++)); do
  [ -f "$work/port" ] || ! kill -0 "$server" 2>/dev/null && break
  sleep 0.1
done
[ -f "$work/port" ] || { echo "FAIL: the update endpoint did not start"; exit 1; }
port="$(cat "$work/port")"
# Each case's manifest, served to version $current only (the next version is told there is none).
python3 - "$work/manifest.json" "$work/failing-manifest.json" "$work/site" "$current" "$port" <<'PY'
import json, os, sys
manifest_file, failing_file, site, current, port = sys.argv[1:]
for case, path in {"bad": "files/tampered-setup.exe", "cut": "cut-body/files/next-setup.exe",
                   "failing": "files/failing-setup.exe", "good": "files/next-setup.exe"}.items():
    manifest = json.load(open(failing_file if case == "failing" else manifest_file))
    manifest["platforms"]["windows-x86_64"]["url"] = f"http://127.0.0.1:{port}/{path}"
    os.makedirs(f"{site}/{case}/{current}")
    json.dump(manifest, open(f"{site}/{case}/{current}/manifest.json", "w"))
PY

echo "--- version $current installed into a fresh Wine prefix"
wine_run cmd /c 'echo %LOCALAPPDATA%' >"$work/localappdata" 2>/dev/null || { echo "FAIL: no Wine prefix"; exit 1; }
local_app_data="$(WINEPREFIX="$CORVANA_WINEPREFIX" winepath -u "$(tr -d '\r\n' <"$work/localappdata")" 2>/dev/null)"
settle
folder="${local_app_data%/}/Programs/Corvana Dadir"
installers="${local_app_data%/}/com.corvana.arena.client/updates"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.corvana.arena.client'
wine_run "$current_installer" /S >"$work/install.out" 2>&1 || fail "the install ended with status $?: $(cat "$work/install.out")"
cmp -s "$folder/corvana-dadir.exe" "$build/standin/corvana-dadir.exe" || { echo "FAIL: version $current is not installed"; exit 1; }

installed_version() {
  wine_run reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' |
    sed -nE 's/^ +DisplayVersion +REG_SZ +(.*)$/\1/p'
}
# Starts the installed app against the case's endpoint; its page logs to CASE-<process>.log.
run_app() {
  CORVANA_STANDIN_SESSION=update CORVANA_STANDIN_LOG="Z:${work//\//\\}\\$1-{pid}.log" wine_run \
    "$folder/corvana-dadir.exe" --update-endpoint "http://127.0.0.1:$port/$1/{{current_version}}/manifest.json" \
    --update-pubkey "$pubkey" >"$work/$1.out" 2>&1
}
# The log of the process whose update check was offered version $next (the app as installed).
offered='"kind":"reply","id":11,"ok":true,"value":{"currentVersion":"'"$current"'","version":"'"$next"'",'
as_installed() {
  cmp -s "$folder/corvana-dadir.exe" "$build/standin/corvana-dadir.exe" || fail "$1: the installed program changed"
  [ "$(installed_version)" == "$current" ] || fail "$1: the installed version is now $(installed_version)"
  [ -z "$(ls -A "$installers" 2>/dev/null)" ] || fail "$1: installers left in $installers: $(ls -A "$installers")"
  grep -qF "CorvanaDadir/$next" "$work/requests.log" && fail "$1: version $next was started"
}

for case in bad cut failing; do
  echo "--- $case: the update fails, version $current stays"
  run_app "$case"
  code=$?
  [ "$code" -eq 0 ] || fail "$case: the app ended with status $code: $(cat "$work/$case.out")"
  logs=("$work/$case"-*.log)
  [ "${#logs[@]}" -eq 1 ] && [ -f "${logs[0]}" ] || { fail "$case: ${#logs[@]} app logs, one expected"; continue; }
  tr -d '\r' <"${logs[0]}" >"$work/$case.txt"
  grep -qF "$offered" "$work/$case.txt" || fail "$case: version $next was not offered: $(cat "$work/$case.txt")"
  case $case in
    bad) want="\"id\":12,\"ok\":false,\"error\":\"Update download failed: the update's signature does not match its contents; the downloaded package was discarded.\"" ;;
    cut) want="\"id\":12,\"ok\":false,\"error\":\"Update download failed: http://127.0.0.1:$port/cut-body/files/next-setup.exe: the connection closed after" ;;
    failing) want="\"id\":13,\"ok\":false,\"error\":\"Update install failed: the installer ended with status " ;;
  esac
  grep -qF "$want" "$work/$case.txt" || fail "$case: the update did not fail as it should: $(grep -E '"id":1[23],' "$work/$case.txt")"
  if [ "$case" != failing ]; then
    grep -qF '"command":"plugin:updater|install"' "$work/$case.txt" && fail "$case: an install was asked for"
  fi
  grep -qxF 'controller closed' "$work/$case.txt" || fail "$case: the window did not close"
  as_installed "$case"
done

echo "--- good: version $next is installed and started, version $current ends"
run_app good
code=$?
[ "$code" -eq 0 ] || fail "good: the app ended with status $code: $(cat "$work/good.out")"
first="" second=""
for log in "$work"/good-*.log; do
  [ -f "$log" ] || continue
  tr -d '\r' <"$log" >"$log.txt"
  if grep -qF "$offered" "$log.txt"; then first="$log.txt"; else second="$log.txt"; fi
done
if [ -z "$first" ]; then
  fail "good: no app was offered version $next"
else
  size="$(stat -c %s "$next_installer")"
  for line in '"event":"updater://download","payload":{"rid":1,"event":"Started","data":{"contentLength":'"$size"'}}' \
    '"event":"updater://download","payload":{"rid":1,"event":"Finished"}' \
    'posted {"kind":"reply","id":12,"ok":true,"value":null}' \
    '"command":"plugin:updater|install","args":{"rid":1}}'; do
    grep -qF "$line" "$first" || fail "good: version $current's page did not see $line: $(cat "$first")"
  done
  # Every byte announced arrived in the progress events.
  chunks="$(grep -oE '"event":"Progress","data":\{"chunkLength":[0-9]+' "$first" | grep -oE '[0-9]+$' | awk '{ sum += $1 } END { print sum + 0 }')"
  [ "${chunks:-0}" == "$size" ] || fail "good: the progress events add up to ${chunks:-0} bytes, not $size"
  # The install succeeded: the app ended instead of answering the page.
  grep -qF '"kind":"reply","id":13,' "$first" && fail "good: the install was answered: $(grep '"id":13' "$first")"
fi
grep -qxF "GET /good/$next/manifest.json CorvanaDadir/$next (updater)" "$work/requests.log" ||
  fail "good: version $next did not start (no update check of its own): $(cat "$work/requests.log")"
if [ -z "$second" ]; then
  fail "good: no log of version $next's window"
else
  grep -qxF 'posted {"kind":"reply","id":11,"ok":true,"value":null}' "$second" ||
    fail "good: version $next's check did not answer \"no update\": $(cat "$second")"
  grep -qxF 'controller closed' "$second" || fail "good: version $next's window did not close"
fi
cmp -s "$folder/corvana-dadir.exe" "$build/standin-next/corvana-dadir.exe" || fail "good: version $next is not installed"
[ "$(installed_version)" == "$next" ] || fail "good: the installed version is $(installed_version), not $next"
[ -z "$(ls -A "$installers" 2>/dev/null)" ] || fail "good: installers left in $installers: $(ls -A "$installers")"
exit $status
