#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Idempotent: when
# everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-context1.81-dev libboost-coroutine1.81-dev libfmt-dev nlohmann-json3-dev
  libpq-dev libmariadb-dev librabbitmq-dev libcurl4-openssl-dev libssl-dev
  libgumbo-dev libyaml-cpp-dev libmozjs-102-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy-14
  postgresql mariadb-server mariadb-client rabbitmq-server
  procps netcat-openbsd python3 nodejs
  chromium
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# The OpenAPI validator of the tests runs on Node.js with npm; a nodejs build
# that brings its own npm (NodeSource) must not get Debian's npm beside it.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Service starts are denied inside containers; the packages must still configure.
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
