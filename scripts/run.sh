#!/usr/bin/env bash
# `make run`: install what is missing, build, start a private database when none is configured,
# and serve on http://127.0.0.1:8000 until Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target velorin

configured_url() {
  [ -n "${DATABASE_URL:-}" ] && return 0
  [ -f .env ] && grep -Eq '^[[:space:]]*(export[[:space:]]+)?DATABASE_URL[[:space:]]*=' .env
}

if ! configured_url; then
  dbdir="$root/storage/mariadb"
  out=$(scripts/mariadb.sh start "$dbdir")
  sock=${out#SOCKET=}
  trap 'scripts/mariadb.sh stop "$dbdir"; echo "Private database stopped."' EXIT
  export DATABASE_URL="mysql://root@localhost/velorin?unix_socket=$sock&charset=utf8mb4"
  echo "Using the private MariaDB server in storage/mariadb."
fi

build/release/src/app/velorin init-db >/dev/null
if [ -n "${sock:-}" ]; then scripts/first-admin.sh build/release/src/app/velorin "$sock"; fi
# Not exec: the trap above stops the private database after the server ends.
build/release/src/app/velorin serve || true
