#!/usr/bin/env bash
# Builds in release mode and runs the micro-benchmarks. Compare ratios from one
# run: the machines are shared and noisy.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench json_bench >/dev/null
build-bench/bench/json_bench --benchmark_repetitions="${BENCH_REPETITIONS:-3}" --benchmark_report_aggregates_only=true "$@"
