#!/usr/bin/env bash
# The certificate check on Windows (WinHTTP, then Windows' own TLS policy on the certificate it
# refused) under Wine, against a TLS server on 127.0.0.1 whose certificate, for localhost, no
# authority of the system signed: what each address is told, and a port where nothing listens.
# Wine's own trusted authorities cannot be given one of the test's, so the trusted case is proven
# on Linux (net_tests) and on the first-run checklist.
#   tests/windows/certificate.sh [build-windows]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(realpath "${1:-$root/build-windows}")"
probe="$build/certificate_check_probe.exe"
[[ -f "$probe" ]] || { echo "no $probe; build the Windows tests first"; exit 1; }
work="$(mktemp -d)"
server_pid=""
cleanup() {
  local status=$?
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "subjectAltName=DNS:localhost" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
python3 "$root/tests/windows/tls_server.py" "$work/cert.pem" "$work/key.pem" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port="$(head -n 1 "$work/port")"
[[ -n "$port" ]] || { echo "the TLS server did not start:"; cat "$work/server.log"; exit 1; }
closed="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

failures=0
while IFS='|' read -r address expected; do
  answer="$("$root/scripts/windows/wine" "$probe" "$address" | tr -d '\r')"
  answer="${answer//$port/PORT}"
  answer="${answer//$closed/CLOSED}"
  # An expected answer ending in * is a beginning: the connection's own error text follows.
  if [[ "$answer" == "$expected" || ( "$expected" == *'*' && "$answer" == "${expected%\*}"* ) ]]; then
    echo "ok: $address"
  else
    echo "FAILED: $address: $answer, expected $expected"
    failures=$((failures + 1))
  fi
done <<CASES
https://localhost:$port/api/lobby|{"status":"untrusted","host":"localhost:PORT","problems":["unknown-issuer"]}
wss://127.0.0.1:$port/api/rooms/r/ws|{"status":"untrusted","host":"127.0.0.1:PORT","problems":["unknown-issuer","wrong-host"]}
https://127.0.0.1:$closed|{"status":"failed","host":"127.0.0.1:CLOSED","detail":"*
CASES
((failures == 0))
