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

require_tools Xvfb WebKitWebDriver node cc openssl nginx unshare update-ca-certificates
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
# The suite's own files (the server's log and data among them), searched by tests for what must
# not be written anywhere.
export CORVANA_E2E_LOG_DIR="$work"

# The close button's message, as a window manager sends it (the display has none).
cc -O2 -o "$work/close-window" tests/e2e/desktop/closeWindow.c -lX11 || fail "could not build the close-window tool (libx11-dev)"
export CORVANA_CLOSE_WINDOW="$work/close-window"

# A certificate authority of this run, trusted the way a player's system trusts one (its
# certificate in /usr/local/share/ca-certificates, then update-ca-certificates) in a view of the
# file system private to the suite, so the machine's own trust is left alone; and a certificate
# for localhost that it signs, for the TLS tests' nginx (CORVANA_E2E_TLS_*).
tls="$work/tls"
mkdir -p "$tls/local-ca"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Corvana e2e CA $$" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$tls/ca.key" -out "$tls/local-ca/corvana-e2e.crt" 2>/dev/null || fail "could not make the test's certificate authority"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/local-ca/corvana-e2e.crt" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null || fail "could not make the test's server certificate"
cp -a /etc/ssl/certs "$tls/certs"
export CORVANA_E2E_TLS_CERT="$tls/server.pem" CORVANA_E2E_TLS_KEY="$tls/server.key"
# As root a mount namespace of its own; otherwise one inside a user namespace.
namespace=(unshare -m)
unshare -m true 2>/dev/null || namespace=(unshare -rm)
"${namespace[@]}" true 2>/dev/null || fail "cannot make a private mount namespace (unshare -m as root, or unshare -rm)"

status=0
"${namespace[@]}" bash -c '
  set -e
  mount --bind "$1/certs" /etc/ssl/certs
  mount --bind "$1/local-ca" /usr/local/share/ca-certificates
  update-ca-certificates >/dev/null 2>&1
  export CORVANA_E2E_TLS_TRUSTED=1
  shift
  exec "$@"' _ "$tls" node --test --test-concurrency=1 --test-timeout=90000 "$@" tests/e2e/desktop/*.test.mjs || status=$?
if [[ "$status" -ne 0 ]]; then
  echo "--- arena server log (last lines) ---" >&2
  tail -n 40 "$work/arena.log" >&2
fi
exit "$status"
