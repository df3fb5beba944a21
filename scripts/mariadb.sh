#!/usr/bin/env bash
# A private MariaDB server in a directory of its own.
#   mariadb.sh start DIR [--tests]   initialise when needed, start, wait until it answers;
#                                    prints the socket path. --tests also listens on a free
#                                    loopback port (printed as PORT=n) and makes commits cheap.
#   mariadb.sh stop DIR              stops it and waits for the process to end.
set -euo pipefail

cmd=$1
dir=$(realpath -m "$2")
mode=${3:-}

socket_path() {
  local s="$dir/run/mysqld.sock"
  # Unix socket paths must stay short.
  if [ ${#s} -gt 100 ]; then s="/tmp/velorin-$(printf '%s' "$dir" | cksum | cut -d' ' -f1).sock"; fi
  echo "$s"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

case "$cmd" in
  start)
    mkdir -p "$dir/run"
    sock=$(socket_path)
    opts=(--no-defaults --datadir="$dir/data" --user="$(id -un)"
          --innodb-log-file-size=16M --innodb-buffer-pool-size=64M)
    if [ ! -d "$dir/data/mysql" ]; then
      mariadb-install-db "${opts[@]}" --auth-root-authentication-method=normal --skip-test-db \
        --skip-name-resolve >"$dir/install.log" 2>&1
    fi
    net=(--skip-networking)
    if [ "$mode" = "--tests" ]; then
      port=${MARIADB_PORT:-$(free_port)}
      net=(--port="$port" --bind-address=127.0.0.1 --innodb-flush-log-at-trx-commit=2
           --max-connections=500)
    fi
    setsid mariadbd "${opts[@]}" --socket="$sock" "${net[@]}" --pid-file="$dir/run/mariadbd.pid" \
      --log-error="$dir/error.log" --skip-name-resolve --character-set-server=utf8mb4 \
      --collation-server=utf8mb4_unicode_ci </dev/null >"$dir/stdout.log" 2>&1 &
    for _ in $(seq 1 300); do
      if mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; then
        echo "SOCKET=$sock"
        [ "$mode" = "--tests" ] && echo "PORT=$port"
        exit 0
      fi
      sleep 0.1
    done
    echo "MariaDB did not start; see $dir/error.log" >&2
    tail -20 "$dir/error.log" >&2 || true
    exit 1
    ;;
  stop)
    pidfile="$dir/run/mariadbd.pid"
    [ -f "$pidfile" ] || exit 0
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null || exit 0
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    ;;
  *)
    echo "usage: mariadb.sh start|stop DIR [--tests]" >&2
    exit 2
    ;;
esac
