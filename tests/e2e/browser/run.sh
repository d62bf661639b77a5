#!/usr/bin/env bash
# Browser end-to-end suite: the built UI in headless Chromium (playwright-core), served over HTTP
# on the loopback address, talking to a real arena server started for this run.
#
#   tests/e2e/browser/run.sh [node --test options, e.g. --test-name-pattern=lobby] [test files]
#
# CORVANA_UI_DIST: the built UI to serve (default ui/dist, as scripts/setup builds it; only read).
# CORVANA_E2E_BUILD_UI=1: build the UI into a temporary folder of this run instead.
# CORVANA_ARENA_SERVER: the server binary (default build/corvana-arena-server).
# CORVANA_CHROMIUM: the browser (default /usr/bin/chromium).
# Screenshots go to build/e2e-browser/. Exits non-zero when a test fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../shared/lib.sh"

server_bin="$(in_repo "${CORVANA_ARENA_SERVER:-build/corvana-arena-server}")"
export CORVANA_ARENA_SERVER="$server_bin"
export CORVANA_CHROMIUM="${CORVANA_CHROMIUM:-/usr/bin/chromium}"

require_tools node
require_executable "$CORVANA_CHROMIUM" browser "scripts/setup installs Debian's chromium"
[[ -d ui/node_modules/playwright-core ]] || fail "playwright-core is missing: run scripts/setup (or npm ci in ui/)"
require_executable "$server_bin" "arena server" "build it with ninja -C build corvana-arena-server"

start_work browser

if [[ "${CORVANA_E2E_BUILD_UI:-}" == 1 ]]; then
  dist="$work/dist"
  (cd ui && npx vite build --logLevel warn --outDir "$dist" --emptyOutDir) || exit 1
else
  dist="$(in_repo "${CORVANA_UI_DIST:-ui/dist}")"
fi
[[ -f "$dist/index.html" ]] || fail "no built UI at $dist: run scripts/setup, or set CORVANA_E2E_BUILD_UI=1"

start_arena_server "$server_bin"
export CORVANA_E2E_API="$arena_url"

node tests/e2e/browser/static-server.mjs "$dist" 0 >"$work/static.log" 2>&1 &
track $!
await_listening "$work/static.log" "$!" "the UI server"
export CORVANA_E2E_APP_URL="$listening_url/"

echo "browser suite: UI from $dist at $CORVANA_E2E_APP_URL, arena server at $CORVANA_E2E_API"

node_options=()
files=()
for arg in "$@"; do
  case "$arg" in -*) node_options+=("$arg") ;; *) files+=("$arg") ;; esac
done
((${#files[@]})) || files=(tests/e2e/browser/*.test.mjs)

# Its own process group, so that the cleanup also ends the browsers if the runner is killed.
status=0
setsid --wait timeout --kill-after=10 1200 \
  node --test --test-concurrency=1 --test-timeout=180000 "${node_options[@]}" "${files[@]}" &
track $!
wait "$!" || status=$?
exit "$status"
