#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a bounded number of
# inputs (FUZZ_RUNS, default 200000). Exits non-zero on any finding; the input that caused it is
# kept under build/fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${FUZZ_RUNS:-200000}
build=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELORIN_FUZZ=ON >/dev/null
cmake --build "$build" --target sanitizer_fuzz

work=$(mktemp -d /tmp/velorin-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
findings="$root/$build/findings"
mkdir -p "$findings" "$work/corpus"

# New inputs go to the scratch directory; the committed seeds stay as they are.
status=0
"$build/fuzz/sanitizer_fuzz" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict=fuzz/sanitizer.dict -artifact_prefix="$findings/sanitizer-" -print_final_stats=1 \
  "$work/corpus" fuzz/corpus/sanitizer >"$work/log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  tail -n 60 "$work/log"
  echo "fuzz: sanitizer_fuzz FAILED (exit $status); inputs in $findings" >&2
  exit 1
fi
grep -E '^(stat::number_of_executed_units|Done )' "$work/log" || true
echo "fuzz: sanitizer_fuzz passed $runs runs"
