#!/usr/bin/env bash
# `make test`: install what the tests need, build with AddressSanitizer and UBSan, start a
# throwaway MariaDB, run every test, and print the summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
start=$(date +%s)

scripts/install-deps.sh test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELORIN_SANITIZE=ON \
  -DVELORIN_TESTS=ON >/dev/null
cmake --build build/test

tmp=$(mktemp -d /tmp/velorin-test.XXXXXX)
cleanup() {
  scripts/mariadb.sh stop "$tmp/mariadb" || true
  rm -rf "$tmp"
}
trap cleanup EXIT
out=$(scripts/mariadb.sh start "$tmp/mariadb" --tests)
port=$(echo "$out" | sed -n 's/^PORT=//p')
export VELORIN_TEST_MYSQL_URL="mysql://root@127.0.0.1:$port/"
export VELORIN_TEST_TMP="$tmp"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
ctest --test-dir build/test --output-on-failure -j2 || status=$?
echo "== browser tests"
tests/e2e/run.sh build/test/src/app/velorin || status=$?
echo "== sanitizer fuzzing"
scripts/fuzz.sh || status=$?

echo
echo "make test: $([ $status -eq 0 ] && echo PASSED || echo FAILED) in $(( $(date +%s) - start )) s"
exit $status
