#!/usr/bin/env bash
# Browser tests: serves the built program on a free port against its own database on the test
# MariaDB, creates a super administrator, and runs the Node test files in this folder with
# Debian's chromium driven by playwright-core.
#   run.sh VELORIN_BINARY   (needs VELORIN_TEST_MYSQL_URL=mysql://root@127.0.0.1:PORT/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
: "${VELORIN_TEST_MYSQL_URL:?run through make test}"

if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
work=$(mktemp -d "${VELORIN_TEST_TMP:-/tmp}/e2e.XXXXXX")
db_port=$(echo "$VELORIN_TEST_MYSQL_URL" | sed -n 's#.*:\([0-9]*\)/*$#\1#p')
mariadb --no-defaults -h127.0.0.1 -P"$db_port" -uroot -e "DROP DATABASE IF EXISTS velorin_e2e"

export DATABASE_URL="${VELORIN_TEST_MYSQL_URL%/}/velorin_e2e?charset=utf8mb4"
export STORAGE_DIR="$work/storage" SECRET_KEY="e2e-secret-key" PORT="$port" HOST=127.0.0.1
export ENABLE_BACKGROUND_SCHEDULER=0
export VELORIN_ADMIN_EMAIL="root@e2e.test" VELORIN_ADMIN_PASSWORD="e2e-admin-password"
BOOTSTRAP_ADMIN_EMAIL="$VELORIN_ADMIN_EMAIL" BOOTSTRAP_ADMIN_PASSWORD="$VELORIN_ADMIN_PASSWORD" \
  "$bin" create-super-admin >/dev/null

"$bin" serve >"$work/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 200); do
  curl -fs "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  sleep 0.1
done

export VELORIN_BASE_URL="http://127.0.0.1:$port"
cd "$here"
status=0
node --test --test-concurrency=1 ./*.test.mjs || status=$?
if [ $status -ne 0 ]; then
  echo "--- server output ---"; tail -50 "$work/server.log"
  echo "--- application log ---"; tail -50 "$work/storage/logs/application.log" 2>/dev/null || true
fi
exit $status
