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
source "$(dirname "${BASH_SOURCE[0]}")/../shared/lib.sh"

app="$(in_repo "${CORVANA_APP:-build/corvana-dadir}")"
export CORVANA_APP="$app"
server="$(in_repo "${CORVANA_ARENA_SERVER:-build/corvana-arena-server}")"

require_tools Xvfb WebKitWebDriver node cc
require_executable "$app" app "build it with ninja -C build corvana-dadir"
require_executable "$server" "arena server" "build it with ninja -C build corvana-arena-server"

start_work desktop

# The suite appends the process group of every driver it starts; whatever of them is still
# alive at the end (the suite itself killed, say) is ended here.
export CORVANA_E2E_PGID_FILE="$work/driver-groups"
: >"$CORVANA_E2E_PGID_FILE"
before_cleanup() {
  local pgid
  while read -r pgid; do
    [[ "$pgid" =~ ^[0-9]+$ ]] || continue
    if kill -0 -- "-$pgid" 2>/dev/null; then kill -KILL -- "-$pgid" 2>/dev/null || true; fi
  done <"$CORVANA_E2E_PGID_FILE"
}

# -displayfd lets Xvfb take the first free display number itself and tell it once it accepts
# connections, so parallel runs never race for one.
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
track "$xvfb_pid"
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
[[ -n "$display_number" ]] || fail "Xvfb did not report a display within 10 s"
export DISPLAY=":$display_number"
# GTK on the X display only, whatever session this runs from.
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY

# The arena server for the room tests, with the short phases of arenaServer.mjs (one list for
# this suite and the latency benchmark).
phases="$(node --input-type=module -e \
  'const { SHORT_PHASES } = await import("./tests/e2e/desktop/arenaServer.mjs"); console.log(SHORT_PHASES.join("\n"));')"
mapfile -t short_phases <<<"$phases"
start_arena_server "$server" "${short_phases[@]}"
export CORVANA_E2E_API="$arena_url"

# The close button's message, as a window manager sends it (the display has none).
cc -O2 -o "$work/close-window" tests/e2e/desktop/closeWindow.c -lX11 || fail "could not build the close-window tool (libx11-dev)"
export CORVANA_CLOSE_WINDOW="$work/close-window"

status=0
node --test --test-concurrency=1 --test-timeout=90000 "$@" tests/e2e/desktop/*.test.mjs || status=$?
if [[ "$status" -ne 0 ]]; then
  echo "--- arena server log (last lines) ---" >&2
  tail -n 40 "$work/arena.log" >&2
fi
exit "$status"
