#!/usr/bin/env bash
# The Windows app's window under Wine, where the WebView2 runtime cannot run:
#  1. the test copy of the app (BUILD/standin/corvana-dadir.exe, the fixture UI embedded) beside
#     the stand-in for WebView2Loader.dll plays one session: the window opens, app:// requests
#     reach the handler, web messages round-trip, the folder dialog answers null when cancelled,
#     a speech command is answered (its argument check), the close step runs;
#  2. the real app beside the real loader and no runtime, and 3. the app without its loader: each
#     says what is missing in words and exits non-zero, without crash or hang.
# Run with a Wine server kept up (scripts/windows/wine --keep-server). Usage: window.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: window.sh BUILD_DIR}" && pwd)"
wine_run() { timeout 60 "$root/scripts/windows/wine" "$@"; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

echo "--- the window against the stand-in web view"
log="$work/standin.log"
# Wine's drive Z: is the Linux root.
CORVANA_STANDIN_LOG="Z:${log//\//\\}" wine_run "$build/standin/corvana-dadir.exe" \
  --instance 2 >"$work/standin.out" 2>&1
code=$?
tr -d '\r' <"$log" >"$work/standin.txt" 2>/dev/null || true
[ "$code" -eq 0 ] || fail "the app ended with status $code: $(cat "$work/standin.out")"
# Every line the session must show, in this order (each a fixed string matched as a whole line,
# except for the folder of the web view's data, which lies in the Wine prefix).
expected=(
  'minimum runtime 101.0.1210.39'
  'scheme app secure=1 authority=1 allowed-origins=0'
  'controller for window "Corvana Dadir" visible=1'
  'filter app://localhost/* context=0'
  'navigate app://localhost/index.html?instance=2&updateTarget=windows-x86_64'
  'navigation app://localhost/index.html?instance=2&updateTarget=windows-x86_64: allowed'
  'navigation https://example.com/elsewhere: cancelled'
  'resource GET app://localhost/index.html: 200 OK; Content-Type: text/html; charset=utf-8|Cache-Control: no-cache| bytes=164 start=<!doctype html>'
  'resource GET app://localhost/: 200 OK; Content-Type: text/html; charset=utf-8|Cache-Control: no-cache| bytes=164 start=<!doctype html>'
  'resource GET app://localhost/assets/app.js?v=2: 200 OK; Content-Type: text/javascript; charset=utf-8|Cache-Control: no-cache| bytes=35 start=document.body.d'
  'resource GET app://localhost/missing.css: 404 Not Found; Cache-Control: no-cache| bytes=0 start='
  'resource GET app://localhost/../index.html: 404 Not Found; Cache-Control: no-cache| bytes=0 start='
  'resource GET app://localhost/assets/%2e%2e/index.html: 404 Not Found; Cache-Control: no-cache| bytes=0 start='
  'resource POST app://localhost/index.html: 405 Method Not Allowed; Cache-Control: no-cache| bytes=0 start='
  'message from app://localhost/index.html?instance=2&updateTarget=windows-x86_64: {"id":1,"command":"get_source_watcher_state","args":{}}'
  'posted {"kind":"reply","id":1,"ok":true,"value":{"status":"IDLE","source":null,"watchedPaths":[],"detail":"Watcher not started.","lastEventAtMs":null}}'
  'message from https://example.com/: {"id":2,"command":"get_source_watcher_state","args":{}}'
  "posted {\"kind\":\"reply\",\"id\":2,\"ok\":false,\"error\":\"Commands are answered only for the app's own page.\"}"
  'message from app://localhost/index.html?instance=2&updateTarget=windows-x86_64: {"id":3,"command":"no_such_command","args":{}}'
  'posted {"kind":"reply","id":3,"ok":false,"error":"unknown command no_such_command"}'
  'message from app://localhost/index.html?instance=2&updateTarget=windows-x86_64: {"id":4,"command":"pick_directory","args":{}}'
  'folder dialog cancelled'
  'posted {"kind":"reply","id":4,"ok":true,"value":null}'
  'message from app://localhost/index.html?instance=2&updateTarget=windows-x86_64: {"id":5,"command":"plugin:tts|speak","args":{}}'
  'posted {"kind":"reply","id":5,"ok":false,"error":"invalid args `text` for command `plugin:tts|speak`: command requires the argument `text`"}'
  'close requested'
  'page asked to settle'
  'message from app://localhost/index.html?instance=2&updateTarget=windows-x86_64: {"kind":"settled"}'
  'controller closed'
)
grep -Eq '^environment user data .*\\com\.corvana\.arena\.client\\webview$' "$work/standin.txt" ||
  fail "the web view's data is not under the app's data folder"
# The page is 1280x900 (config/app.json) where the screen has room for the window; on a smaller
# screen (Wine's display-less driver has 1024x768) the window fills the screen instead.
read -r width height screen_width screen_height < <(sed -nE 's/^client ([0-9]+)x([0-9]+) screen ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p' "$work/standin.txt")
if [ -z "${width:-}" ]; then
  fail "no window size in the session"
elif ((screen_width > 1280 + 100 && screen_height > 900 + 100)); then
  ((width == 1280 && height == 900)) || fail "the page is ${width}x${height}, not 1280x900"
else
  ((width <= 1280 && height <= 900 && width >= screen_width - 100 && height >= screen_height - 100)) ||
    fail "the page is ${width}x${height} on a ${screen_width}x${screen_height} screen"
fi
grep -qxF "bounds ${width:-}x${height:-}" "$work/standin.txt" || fail "the web view does not fill the window"
grep -vE '^(environment user data |client |bounds )' "$work/standin.txt" >"$work/standin.steps"
if ! diff <(printf '%s\n' "${expected[@]}") "$work/standin.steps" >"$work/standin.diff"; then
  fail "the session differs from the expected one (- expected, + seen):"
  cat "$work/standin.diff"
fi

# The programs to start without a runtime: each in a folder of its own.
no_runtime() {
  local name=$1 folder=$2 want=$3 out code
  echo "--- $name"
  out="$work/$name.out"
  wine_run "$folder/corvana-dadir.exe" >"$out" 2>&1
  code=$?
  [ "$code" -ne 0 ] && [ "$code" -ne 124 ] || fail "$name: exit status $code (non-zero expected, 124 is a hang)"
  grep -qF "$want" "$out" || fail "$name: no \"$want\" in: $(cat "$out")"
  grep -qF "Microsoft Edge WebView2 Runtime" "$out" || fail "$name: the runtime is not named in: $(cat "$out")"
  grep -qiE 'unhandled exception|page fault' "$out" && fail "$name crashed: $(cat "$out")"
}
mkdir -p "$work/real" "$work/bare"
cp "$build/corvana-dadir.exe" "$build/WebView2Loader.dll" "$work/real/"
cp "$build/corvana-dadir.exe" "$work/bare/"
no_runtime "the real loader without a runtime" "$work/real" "Install the Evergreen WebView2 Runtime"
no_runtime "no loader beside the program" "$work/bare" "WebView2Loader.dll is missing beside the program"
exit $status
