#!/usr/bin/env bash
# The arena server behind Debian's nginx with the shipped configuration
# (deploy/nginx/corvana-arena.conf, its addresses and certificate paths replaced): a
# certificate authority and a localhost certificate made here, the lobby over https, a room
# over wss, plain http sent to https, and the per-address room limit counting the address
# nginx forwards, not one a client writes into X-Forwarded-For itself.
# Usage: tests/proxy/run.sh [build dir, default build]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:-$root/build}")"
server_bin="$build/corvana-arena-server"
[[ -x "$server_bin" ]] || { echo "no $server_bin; build the server first"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed (scripts/setup installs it)"; exit 1; }

work="$(mktemp -d)"
chmod 755 "$work"
server_pid=""
nginx_pid=""
cleanup() {
  local status=$?
  set +e
  if ((status)); then
    for log in server.log nginx-error.log; do
      [[ -s "$work/$log" ]] && { echo "--- $log"; cat "$work/$log"; }
    done
  fi
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# A certificate authority of this run, and a certificate for localhost signed by it.
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Corvana proxy test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
  -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
  -out server.pem 2>/dev/null

# The server on an ephemeral loopback port, trusting nginx's address; one room a minute per
# address, so that which address a request counts under shows in the answers.
"$server_bin" --address 127.0.0.1 --port 0 --data-dir "$work/data" --chart-master "$root/data/chart-master.json" \
  --trusted-proxy 127.0.0.1 --room-create-per-minute 1 --room-create-burst 1 2>"$work/server.log" &
server_pid=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's#.*listening on http://127\.0\.0\.1:\([0-9]*\).*#\1#p' "$work/server.log")"
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "the server did not start:"; cat "$work/server.log"; exit 1; }

"$root/tests/proxy/nginx-front.sh" "$work" "$port" "$work/server.pem" "$work/server.key" 2>>"$work/nginx-error.log" &
nginx_pid=$!
for _ in $(seq 200); do
  [[ -s "$work/ports" ]] && break
  kill -0 "$nginx_pid" 2>/dev/null || { echo "nginx did not start"; exit 1; }
  sleep 0.05
done
read -r https_port http_port <"$work/ports"
base="https://localhost:$https_port"
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert ca.pem "$base/healthz" && break
  sleep 0.1
done

lobby="$(curl -sS --cacert ca.pem "$base/api/lobby" || true)"
check "the lobby over https" grep -q '"rooms":\[\]' <<<"$lobby"
set +e
curl -sS -o /dev/null "$base/api/lobby" 2>"$work/untrusted.log"
untrusted=$?
set -e
check "without the test's authority the certificate is refused (curl exit 60, got $untrusted)" test "$untrusted" = 60
redirect="$(curl -sS -o /dev/null -w '%{http_code} %{redirect_url}' "http://localhost:$http_port/api/lobby")"
check "plain http is sent to https ($redirect)" test "$redirect" = "301 https://localhost/api/lobby"

create() {
  curl -sS --cacert ca.pem -o "$work/created.json" -w '%{http_code}' -H 'content-type: application/json' "$@" \
    --data '{"visibility":"PUBLIC","join_code":null,"mode":"ARENA","win_metric":"SCORE","play_style":"SP","level_filter":"ANY","room_comment":"proxy","max_players":2}' \
    "$base/api/rooms" || true
}
first="$(create -H 'X-Forwarded-For: 203.0.113.1')"
check "a room created through the proxy ($first)" test "$first" = 201
room="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["room_id"])' "$work/created.json")"
# nginx appends the address it saw (127.0.0.1) to what the client wrote; the server counts
# that one, so a different forged address does not buy a second room.
second="$(create -H 'X-Forwarded-For: 203.0.113.2')"
check "a forged X-Forwarded-For does not dodge the room limit ($second)" test "$second" = 429
# Another client (another loopback address) has an allowance of its own: the server counts
# the address nginx forwards, not nginx's.
third="$(create --interface 127.0.0.3)"
check "another client's room is counted apart ($third)" test "$third" = 201

check "a room over wss" env NODE_EXTRA_CA_CERTS="$work/ca.pem" node --experimental-websocket --no-warnings \
  "$root/tests/proxy/ws_client.mjs" "$base" "$room"

((failures == 0)) || exit 1
echo "proxy suite passed"
