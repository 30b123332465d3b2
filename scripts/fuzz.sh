#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in their own build directory
# (the normal build stays on g++) and runs them.
#
#   scripts/fuzz.sh [target|all] [seconds]
#
# Runs one target, or every target in turn, for the given seconds each (default
# 60) on a working corpus under <build>/corpus/<target> that starts from the
# committed seeds in fuzz/corpus/<target>. Crashes, time-outs and memory
# blow-ups are written under <build>/crashes/<target>/ and make the script exit
# non-zero; the full output of a run is in <build>/logs/<target>.log.
# Reproduce one with: <build>/fuzz/fuzz_<target> <build>/crashes/<target>/<file>
#
#   QUILLMAR_FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   QUILLMAR_JOBS            parallel compile jobs (default: number of cores)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
readonly build=${QUILLMAR_FUZZ_BUILD_DIR:-build-fuzz}
readonly jobs=${QUILLMAR_JOBS:-$(nproc)}

# Every target with the longest input it gets: room for the structures it
# reads (nesting, long segments, many parameters) without slowing it down.
readonly all_targets=(json jsonpath request_data request_target router mysql_dsn html_sanitizer query_file
  connection_file page_file template)
declare -A max_len=(
  [json]=8192 [jsonpath]=1024 [request_data]=4096 [request_target]=2048 [router]=2048 [mysql_dsn]=1024
  [html_sanitizer]=8192 [query_file]=8192 [connection_file]=4096 [page_file]=8192 [template]=4096
)

usage() {
  echo "usage: $0 [target|all] [seconds]" >&2
  echo "targets: ${all_targets[*]}" >&2
  exit 2
}

target=${1:-all}
seconds=${2:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
if [[ $target == all ]]; then
  targets=("${all_targets[@]}")
elif [[ -v "max_len[$target]" ]]; then
  targets=("$target")
else
  usage
fi

export CCACHE_BASEDIR=$PWD
path_flags="-fdebug-prefix-map=$PWD=."
[[ $PWD == *[[:space:]]* ]] && path_flags=""

if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQUILLMAR_FUZZ=ON \
    -DCMAKE_C_FLAGS="$path_flags" -DCMAKE_CXX_FLAGS="$path_flags"
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

failed=()
summary=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  crashes=$build/crashes/$t
  log=$build/logs/$t.log
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  args=(-max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 -artifact_prefix="$crashes/")
  [[ -f fuzz/$t.dict ]] && args+=(-dict="fuzz/$t.dict")
  echo "==> fuzzing $t for $seconds s" >&2
  rc=0
  # New inputs go to the working corpus (the first directory); the seeds stay as committed.
  UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/fuzz_$t" "${args[@]}" "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if ((rc != 0)); then
    failed+=("$t")
    # The report: the sanitizer's or the property's words and the first frames.
    grep -E -A 14 '^==[0-9]+==ERROR|^SUMMARY|runtime error|^property failed|ERROR: libFuzzer' "$log" | head -n 40 >&2 || true
    artifact=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
    summary+=("$(printf '%-16s %12s runs %8s/s  FAILED (exit %d): %s' "$t" "${runs:-?}" "${rate:-?}" "$rc" \
      "${artifact:-see $log}")")
  else
    summary+=("$(printf '%-16s %12s runs %8s/s  ok' "$t" "${runs:-?}" "${rate:-?}")")
  fi
done

printf '\n%s\n' "executions per target:" >&2
printf '  %s\n' "${summary[@]}" >&2
if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]} (inputs under $build/crashes/)" >&2
  exit 1
fi
