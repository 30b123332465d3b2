#!/usr/bin/env bash
# The whole test run, locally and in CI: installs what is missing, builds, starts
# the test servers, runs every ctest suite, then runs the unit and integration
# suites again in an address/undefined-behaviour sanitizer build, and runs each
# fuzz target briefly in a clang build of its own.
#
#   QUILLMAR_BUILD_DIR       main build directory (default build)
#   QUILLMAR_ASAN_BUILD_DIR  sanitizer build directory (default build-asan)
#   QUILLMAR_FUZZ_BUILD_DIR  fuzzing build directory (default build-fuzz)
#   QUILLMAR_FUZZ_SECONDS    seconds each fuzz target runs (default 20)
#   QUILLMAR_JOBS            parallel compile jobs (default: number of cores)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
readonly build=${QUILLMAR_BUILD_DIR:-build}
readonly asan_build=${QUILLMAR_ASAN_BUILD_DIR:-build-asan}
readonly jobs=${QUILLMAR_JOBS:-$(nproc)}

step() { printf '\n==> %s (%d s)\n' "$*" "$SECONDS" >&2; }

stop_services=0
cleanup() {
  local rc=$?
  if ((stop_services)); then
    step "stopping the test servers"
    scripts/services.sh down || rc=1
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A fresh checkout elsewhere (CI) still hits the shared ccache: paths are hashed
# relative to the checkout, and debug info keeps them relative.
export CCACHE_BASEDIR=$PWD
path_flags="-fdebug-prefix-map=$PWD=."
[[ $PWD == *[[:space:]]* ]] && path_flags=""  # the flag list is split on spaces
readonly path_flags

step "installing dependencies"
scripts/install-deps.sh

step "installing the OpenAPI validator (tests/openapi, from its lock file)"
(cd tests/openapi && npm ci --no-audit --no-fund --loglevel=error)

step "installing the browser libraries and the browser test driver (front, from its lock file)"
(cd front && npm ci --no-audit --no-fund --loglevel=error)

step "checking the package graph (declared dependencies, no cycles)"
scripts/check-packages.py

step "configuring $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_FLAGS="$path_flags" -DCMAKE_CXX_FLAGS="$path_flags"
step "checking the naming rule (clang-tidy readability-identifier-naming)"
scripts/check-naming.sh "$build"
step "building $build"
cmake --build "$build" -j "$jobs"

step "starting the test servers"
# Servers someone already runs for this state directory stay up afterwards;
# only what this run starts is stopped at exit.
if ! scripts/services.sh status 2>/dev/null; then
  stop_services=1
fi
services_env=$(scripts/services.sh up)
eval "$services_env"

failures=()

step "running every suite in $build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j2 || failures+=("ctest in $build")

step "configuring $asan_build (address + undefined sanitizers)"
# Unoptimised with assertions on: compiles about four times faster than -O2 under
# the sanitizers, and the reports point at exact lines.
cmake -S . -B "$asan_build" -G Ninja -DQUILLMAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$path_flags" -DCMAKE_CXX_FLAGS="$path_flags"
step "building $asan_build"
if cmake --build "$asan_build" -j "$jobs"; then
  step "running the unit and integration suites in $asan_build"
  # Any sanitizer report ends the test process with an error, so ctest sees a failure.
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$asan_build" --output-on-failure --no-tests=error -j2 -L '^(unit|integration)$' ||
    failures+=("sanitizer ctest in $asan_build")
else
  failures+=("building $asan_build")
fi

# Keeps the fuzz targets building, and a crash found from the committed seeds
# and the corpus grown by earlier runs fails the run.
step "fuzzing each target for ${QUILLMAR_FUZZ_SECONDS:-20} s"
scripts/fuzz.sh all "${QUILLMAR_FUZZ_SECONDS:-20}" || failures+=("fuzzing")

if ((${#failures[@]})); then
  step "FAILED: ${failures[*]}"
  exit 1
fi
step "all tests passed"
