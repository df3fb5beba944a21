#!/usr/bin/env bash
# `make bench`: install what the benchmarks need, build a Release tree in build/bench, start a
# throwaway private MariaDB, Velorin and nginx (serving static/) on free loopback ports, and run
# the benchmarks. Each prints its figures beside a baseline measured on this machine in the same
# run. Everything started here is stopped on exit.
#   BENCH_THREADS (8) and BENCH_SECONDS (5) shape the HTTP run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/bench

scripts/install-deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELORIN_BENCH=ON >/dev/null
cmake --build "$build" --target velorin http_bench sanitizer_bench

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits until URL answers 200, or fails naming the log to look at.
wait_for() {
  local url=$1 log=$2
  for _ in $(seq 1 300); do
    curl -fs -o /dev/null "$url" && return 0
    sleep 0.1
  done
  echo "bench: $url did not answer; the end of $log:" >&2
  tail -20 "$log" >&2 || true
  return 1
}

tmp=$(mktemp -d /tmp/velorin-bench.XXXXXX)
velorin_pid="" nginx_pid=""
cleanup() {
  for pid in $velorin_pid $nginx_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  scripts/mariadb.sh stop "$tmp/mariadb" || true
  rm -rf "$tmp"
}
trap cleanup EXIT

out=$(scripts/mariadb.sh start "$tmp/mariadb")
sock=${out#SOCKET=}

velorin_port=$(free_port)
export DATABASE_URL="mysql://root@localhost/velorin?unix_socket=$sock&charset=utf8mb4"
export STORAGE_DIR="$tmp/storage" HOST=127.0.0.1 PORT="$velorin_port"
SECRET_KEY=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(32))')
export SECRET_KEY ENABLE_BACKGROUND_SCHEDULER=0
admin_email=bench-admin@velorin.local
admin_password=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(15))')
BOOTSTRAP_ADMIN_EMAIL="$admin_email" BOOTSTRAP_ADMIN_PASSWORD="$admin_password" \
  "$build/src/app/velorin" create-super-admin >/dev/null
"$build/src/app/velorin" serve >"$tmp/velorin.log" 2>&1 &
velorin_pid=$!

# nginx with a configuration of its own: every path it writes lies under $tmp. Connection reuse
# matches Velorin's server (100 requests, 5 s) so both answer the same pattern of connections.
nginx_port=$(free_port)
mkdir -p "$tmp/nginx"
{
  # The master runs as this user; as root, workers would otherwise drop to nobody.
  if [ "$(id -u)" -eq 0 ]; then echo "user root;"; fi
  cat <<CONF
daemon off;
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 1024; }
http {
  types { text/css css; text/javascript js; image/svg+xml svg; }
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100;
  keepalive_timeout 5s;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $root/static;
    add_header Cache-Control "public, max-age=3600";
  }
}
CONF
} >"$tmp/nginx/nginx.conf"
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" &
nginx_pid=$!

wait_for "http://127.0.0.1:$velorin_port/health" "$tmp/velorin.log"
wait_for "http://127.0.0.1:$nginx_port/css/app.css" "$tmp/nginx/error.log"

status=0
echo
"$build/bench/http_bench" --nginx "http://127.0.0.1:$nginx_port" \
  --velorin "http://127.0.0.1:$velorin_port" --email "$admin_email" --password "$admin_password" \
  --threads "${BENCH_THREADS:-8}" --seconds "${BENCH_SECONDS:-5}" || status=$?
echo
"$build/bench/sanitizer_bench" || status=$?
exit $status
