#!/usr/bin/env bash
# Debian's nginx in front of an arena server on loopback, with the shipped site configuration
# (deploy/nginx/corvana-arena.conf) and only its addresses, name and certificate paths replaced.
# Runs nginx in the foreground until it is ended; once it accepts connections, `<work>/ports`
# holds "<https port> <http port>".
#
#   tests/proxy/nginx-front.sh <work folder> <server port> <certificate> <key> [server name]
#
# The work folder holds the configuration, logs (nginx-error.log, nginx-access.log) and temp files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$1" server_port="$2" certificate="$3" key="$4" name="${5:-localhost}"
command -v nginx >/dev/null || { echo "nginx is not installed (scripts/setup installs it)" >&2; exit 1; }

read -r https_port http_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')

sed -e "s#server 127.0.0.1:8787;#server 127.0.0.1:$server_port;#" \
  -e "s#listen 443 ssl http2;#listen 127.0.0.1:$https_port ssl http2;#" \
  -e "s#listen 80;#listen 127.0.0.1:$http_port;#" \
  -e "/listen \[::\]/d" \
  -e "s#server_name arena.example.org;#server_name $name;#" \
  -e "s#/etc/letsencrypt/live/arena.example.org/fullchain.pem#$certificate#" \
  -e "s#/etc/letsencrypt/live/arena.example.org/privkey.pem#$key#" \
  -e "s#root /var/www/html;#root $work/www;#" \
  "$root/deploy/nginx/corvana-arena.conf" >"$work/corvana-arena.conf"
grep -q "127.0.0.1:$https_port" "$work/corvana-arena.conf" || { echo "the shipped configuration changed shape" >&2; exit 1; }
mkdir -p "$work/tmp" "$work/www"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
$( [[ "$(id -u)" == 0 ]] && echo "user root root;" )
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  include $work/corvana-arena.conf;
}
CONF
nginx -t -q -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" 2>"$work/nginx-check.log" || { cat "$work/nginx-check.log" >&2; exit 1; }
nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" 2>>"$work/nginx-error.log" &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null' EXIT TERM INT
for _ in $(seq 200); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$https_port") 2>/dev/null; then
    echo "$https_port $http_port" >"$work/ports.tmp"
    mv "$work/ports.tmp" "$work/ports"
    break
  fi
  kill -0 "$nginx_pid" 2>/dev/null || { echo "nginx ended:" >&2; cat "$work/nginx-error.log" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$work/ports" ]] || { echo "nginx did not accept connections in 10 s" >&2; exit 1; }
wait "$nginx_pid"
