#!/usr/bin/env bash
# Installs the Debian packages the build needs ("run"), or what the test suite ("test") or the
# benchmarks ("bench") need on top of it. Only missing packages are installed; nothing happens
# when everything is present.
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libcpp-httplib-dev libmariadb-dev mariadb-server mariadb-client
  nlohmann-json3-dev libkainjow-mustache-dev libssl-dev libcli11-dev libcurl4-openssl-dev
  fonts-dejavu-core
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev clang libclang-rt-14-dev python3 python3-cryptography
  chromium curl openssl poppler-utils
)
# nginx serves the static baseline the HTTP benchmark compares against; its service is never
# started (see policy-rc.d below).
BENCH_PACKAGES=(nginx curl python3)

packages=("${RUN_PACKAGES[@]}")
if [ "${1:-run}" = "test" ]; then packages+=("${TEST_PACKAGES[@]}"); fi
if [ "${1:-run}" = "bench" ]; then packages+=("${BENCH_PACKAGES[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
# Node.js may come from outside Debian (its npm then conflicts with Debian's): only the commands
# matter.
if [ "${1:-run}" = "test" ]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# The packages' own services (the database, nginx) are never used; keep them from starting.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
