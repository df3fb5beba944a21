#!/usr/bin/env bash
# Regenerates static/docs/ZERITH_API_Documentation_v0_4_0.pdf from docs/api.md with the api_pdf
# generator of tools/api_pdf. Needs cmake, a C++20 compiler, pkg-config and the Debian packages
# libcairo2-dev, libpango1.0-dev and fonts-dejavu-core; nothing else of the server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=build/docs
input=docs/api.md
output=static/docs/ZERITH_API_Documentation_v0_4_0.pdf

if ! pkg-config --exists pangocairo; then
  echo "build-docs: pangocairo not found; install libcairo2-dev libpango1.0-dev fonts-dejavu-core" >&2
  exit 1
fi

generator="Unix Makefiles"
if command -v ninja >/dev/null; then generator=Ninja; fi

# build/docs is configured from tools/api_pdf alone; a build dir configured from the top-level
# project (with its VELORIN_DOCS hook) is used as it is.
source_dir=tools/api_pdf
if [ -f "$build/CMakeCache.txt" ]; then
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  if [ "$home" = "$root" ]; then source_dir=.; fi
fi
cmake -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DVELORIN_DOCS=ON \
  >/dev/null
cmake --build "$build" --target api_pdf -j1

# The creation date is that of the last commit of the source, so that regenerating an unchanged
# document gives the same bytes.
# An edited, uncommitted source gets the current time instead.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git diff --quiet HEAD -- "$input" 2>/dev/null; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct -- "$input" 2>/dev/null || true)
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then export SOURCE_DATE_EPOCH; else unset SOURCE_DATE_EPOCH; fi

mkdir -p "$(dirname "$output")"
api_pdf=$(find "$build" -name api_pdf -type f -perm -u+x | head -n 1)
"$api_pdf" "$input" "$output.tmp"
mv "$output.tmp" "$output"
echo "Wrote $output"
