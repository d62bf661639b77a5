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

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
cd "$repo_root"

server_bin="${CORVANA_ARENA_SERVER:-build/corvana-arena-server}"
case "$server_bin" in /*) ;; *) server_bin="$repo_root/$server_bin" ;; esac
export CORVANA_ARENA_SERVER="$server_bin"
export CORVANA_CHROMIUM="${CORVANA_CHROMIUM:-/usr/bin/chromium}"

if ! command -v node >/dev/null 2>&1; then
  echo "run.sh: node is not installed" >&2
  exit 1
fi
if [[ ! -x "$CORVANA_CHROMIUM" ]]; then
  echo "run.sh: no browser at $CORVANA_CHROMIUM (scripts/setup installs Debian's chromium)" >&2
  exit 1
fi
if [[ ! -d ui/node_modules/playwright-core ]]; then
  echo "run.sh: playwright-core is missing: run scripts/setup (or npm ci in ui/)" >&2
  exit 1
fi
if [[ ! -x "$server_bin" ]]; then
  echo "run.sh: no arena server at $server_bin: cmake --build build --target corvana-arena-server" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/corvana-e2e-browser-XXXXXX")"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    # The test runner leads its own process group (browsers included); the servers are single.
    if kill -0 -- "-$pid" 2>/dev/null; then kill -TERM -- "-$pid" 2>/dev/null || true; fi
    if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid" 2>/dev/null || true; fi
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 -- "-$pid" 2>/dev/null; then kill -KILL -- "-$pid" 2>/dev/null || true; fi
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir "$work/tmp"
export TMPDIR="$work/tmp"

if [[ "${CORVANA_E2E_BUILD_UI:-}" == 1 ]]; then
  dist="$work/dist"
  (cd ui && npx vite build --logLevel warn --outDir "$dist" --emptyOutDir) || exit 1
else
  dist="${CORVANA_UI_DIST:-ui/dist}"
  case "$dist" in /*) ;; *) dist="$repo_root/$dist" ;; esac
fi
if [[ ! -f "$dist/index.html" ]]; then
  echo "run.sh: no built UI at $dist: run scripts/setup, or set CORVANA_E2E_BUILD_UI=1" >&2
  exit 1
fi

# Waits until a log line "listening on http://127.0.0.1:PORT" appears, then prints the URL.
await_listening() {
  local log=$1 pid=$2 name=$3 url
  for _ in $(seq 1 200); do
    url="$(grep -o 'listening on http://127\.0\.0\.1:[0-9]*' "$log" 2>/dev/null | head -n1 | cut -d' ' -f3 || true)"
    if [[ -n "$url" ]]; then
      echo "$url"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "run.sh: $name exited:" >&2
      cat "$log" >&2
      return 1
    fi
    sleep 0.05
  done
  echo "run.sh: $name did not start listening within 10 s:" >&2
  cat "$log" >&2
  return 1
}

mkdir "$work/arena"
"$server_bin" --address 127.0.0.1 --port 0 --data-dir "$work/arena" \
  --chart-master "$repo_root/data/chart-master.json" >"$work/arena.log" 2>&1 &
pids+=($!)
CORVANA_E2E_API="$(await_listening "$work/arena.log" "${pids[-1]}" "arena server")"
export CORVANA_E2E_API

node tests/e2e/browser/static-server.mjs "$dist" 0 >"$work/static.log" 2>&1 &
pids+=($!)
CORVANA_E2E_APP_URL="$(await_listening "$work/static.log" "${pids[-1]}" "UI server")/"
export CORVANA_E2E_APP_URL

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
pids+=($!)
wait "${pids[-1]}" || status=$?
exit "$status"
