#!/usr/bin/env bash
# Desktop end-to-end suite: drives the real app through WebKitWebDriver on a private Xvfb display.
#
#   tests/e2e/desktop/run.sh [node --test options, e.g. --test-name-pattern=watcher]
#
# CORVANA_APP: the app to test (default build/corvana-dadir, relative to the repository root).
# CORVANA_ARENA_SERVER: the arena server the room tests play against (default
# build/corvana-arena-server); the suite starts one on a free loopback port with short phases and
# exports its base URL as CORVANA_E2E_API.
# Screenshots go to build/e2e-desktop/. Exits non-zero when a test fails.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
cd "$repo_root"

app="${CORVANA_APP:-build/corvana-dadir}"
case "$app" in /*) ;; *) app="$repo_root/$app" ;; esac
export CORVANA_APP="$app"
server="${CORVANA_ARENA_SERVER:-build/corvana-arena-server}"
case "$server" in /*) ;; *) server="$repo_root/$server" ;; esac

for tool in Xvfb WebKitWebDriver node; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run.sh: $tool is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
done
if [[ ! -x "$app" ]]; then
  echo "run.sh: no app at $app: build it with ninja -C build corvana-dadir" >&2
  exit 1
fi
if [[ ! -x "$server" ]]; then
  echo "run.sh: no arena server at $server: build it with ninja -C build corvana-arena-server" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/corvana-e2e-run-XXXXXX")"
xvfb_pid=""
server_pid=""
# The suite appends the process group of every driver it starts; whatever of them is still
# alive at the end (the suite itself killed, say) is ended here.
export CORVANA_E2E_PGID_FILE="$work/driver-groups"
: >"$CORVANA_E2E_PGID_FILE"

cleanup() {
  local pgid
  while read -r pgid; do
    [[ "$pgid" =~ ^[0-9]+$ ]] || continue
    if kill -0 -- "-$pgid" 2>/dev/null; then kill -KILL -- "-$pgid" 2>/dev/null || true; fi
  done <"$CORVANA_E2E_PGID_FILE"
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# -displayfd lets Xvfb take the first free display number itself and tell it once it accepts
# connections, so parallel runs never race for one.
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
  if [[ -s "$work/display" ]] && grep -q . "$work/display"; then break; fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "run.sh: Xvfb exited:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
display_number="$(tr -dc '0-9' <"$work/display")"
if [[ -z "$display_number" ]]; then
  echo "run.sh: Xvfb did not report a display within 10 s" >&2
  exit 1
fi
export DISPLAY=":$display_number"
# GTK on the X display only, whatever session this runs from.
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY

# The suite's temporary folders go inside the run's own, so that cleanup takes them even when a
# test process was killed before its own cleanup ran.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"

# The arena server for the room tests. Port 0 lets it take a free port; it names the port in its
# first line. The phases are cut to fractions of a second so that a match runs in seconds; the
# lobby and picking waits stay long enough for a slow start of the app.
mkdir "$work/arena-data"
"$server" --address 127.0.0.1 --port 0 --data-dir "$work/arena-data" \
  --chart-master "$repo_root/data/chart-master.json" \
  --ready-check-seconds 300 --picking-seconds 120 --first-round-lead-seconds 0.2 \
  --result-phase-seconds 0.3 --play-start-seconds 1 --soft-ttl-seconds 120 \
  --result-deadline-seconds 30 --match-ttl-seconds 900 --rejoin-seconds 30 \
  --messages-per-second 100 >"$work/arena.log" 2>&1 &
server_pid=$!
api=""
for _ in $(seq 1 200); do
  api="$(sed -n 's/^corvana-arena-server listening on \(http:\/\/[0-9.]*:[0-9]*\).*/\1/p' "$work/arena.log" | head -n 1)"
  if [[ -n "$api" ]]; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run.sh: the arena server exited:" >&2
    cat "$work/arena.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [[ -z "$api" ]]; then
  echo "run.sh: the arena server did not start within 10 s:" >&2
  cat "$work/arena.log" >&2
  exit 1
fi
export CORVANA_E2E_API="$api"

status=0
node --test --test-concurrency=1 --test-timeout=90000 "$@" tests/e2e/desktop/*.test.mjs || status=$?
if [[ "$status" -ne 0 ]]; then
  echo "--- arena server log (last lines) ---" >&2
  tail -n 40 "$work/arena.log" >&2
fi
exit "$status"
