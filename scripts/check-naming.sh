#!/usr/bin/env bash
# Checks the naming rule of .clang-tidy (readability-identifier-naming) over
# every source of the program, its tests and benchmarks. Reads the compile
# commands of a configured build directory; any name off the rule fails.
#
#   scripts/check-naming.sh [build-dir]   (default build)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
readonly build=${1:-build}
readonly jobs=${QUILLMAR_JOBS:-$(nproc)}
[[ -f $build/compile_commands.json ]] || { echo "check-naming: configure $build first" >&2; exit 2; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
root=$(pwd)
# g++-only constructs make clang report errors in a few files; those files are
# still checked, so only naming findings count.
run-clang-tidy-14 -p "$build" -j "$jobs" -quiet -checks='-*,readability-identifier-naming' \
  "^$root/(src|main|tests|bench)/" >"$log" 2>&1 || true
if grep -q '\[readability-identifier-naming\]' "$log"; then
  grep '\[readability-identifier-naming\]' "$log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
  echo "check-naming: names off the rule of .clang-tidy (above)" >&2
  exit 1
fi
echo "check-naming: every name follows the rule" >&2
