#!/usr/bin/env bash
# Benchmarks in a Release build. Compare ratios from one run: the machines are
# shared and noisy. Not part of the test suites.
#
#   scripts/bench.sh [json|js|http]... [--benchmark_...]
#
#   json  the JSON writer and reader beside nlohmann::json (json_bench)
#   js    script queries through the runner chain: a trivial script, a script
#         running one SQL select on the test PostgreSQL, RSS around 100,000
#         runs (js_bench; starts the test servers when they are not running)
#   http  wrk against the server in `prod` serving bench/projects/js, then
#         against a Fastify peer (bench/peer) doing the same work with a plain
#         handler and with a new node:vm context per request
#
# With no selection all three run. Arguments starting with -- go to the Google
# Benchmark binaries. Settings from the environment:
#   BENCH_BUILD_DIR     build directory (default build-bench)
#   BENCH_JOBS          parallel compile jobs (default 2)
#   BENCH_REPETITIONS   repetitions of each micro-benchmark (default 5)
#   BENCH_DURATION      wrk duration of each measured run (default 10s)
#   BENCH_WARMUP        wrk warm-up before each measured run (default 2s)
#   BENCH_THREADS       wrk threads (default 2)
#   BENCH_CONNECTIONS   wrk connections (default 32)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

readonly build=${BENCH_BUILD_DIR:-build-bench}
readonly jobs=${BENCH_JOBS:-2}
readonly repetitions=${BENCH_REPETITIONS:-5}
readonly duration=${BENCH_DURATION:-10s}
readonly warmup=${BENCH_WARMUP:-2s}
readonly threads=${BENCH_THREADS:-2}
readonly connections=${BENCH_CONNECTIONS:-32}
readonly project=bench/projects/js
readonly peer_dir=bench/peer

step() { printf '\n==> %s (%d s)\n' "$*" "$SECONDS" >&2; }
die() {
  printf 'bench: %s\n' "$*" >&2
  exit 1
}

run_json=0 run_js=0 run_http=0
bench_args=()
for arg in "$@"; do
  case $arg in
    json) run_json=1 ;;
    js) run_js=1 ;;
    http) run_http=1 ;;
    all) run_json=1 run_js=1 run_http=1 ;;
    --*) bench_args+=("$arg") ;;
    -h | help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *) die "unknown selection '$arg' (json, js, http or all)" ;;
  esac
done
if ((run_json + run_js + run_http == 0)); then run_json=1 run_js=1 run_http=1; fi

# ---- cleanup: everything started here is stopped at exit ----

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-bench.XXXXXX")
readonly work
server_pid=""
stop_services=0

stop_server() {
  [[ -n $server_pid ]] || return 0
  local pid=$server_pid i
  server_pid=""
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    printf 'bench: pid %s ignored TERM for 10 s; killing it\n' "$pid" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local rc=$?
  stop_server
  if ((stop_services)); then
    step "stopping the test servers"
    scripts/services.sh down || rc=1
  fi
  rm -rf -- "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- installing and building ----

step "installing dependencies"
scripts/install-deps.sh
if ((run_http)); then
  if ! command -v wrk >/dev/null 2>&1; then
    echo "bench: installing wrk" >&2
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get install -y -qq --no-install-recommends wrk >/dev/null 2>&1 ||
      { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends wrk >/dev/null; }
  fi
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    die "the HTTP comparison needs Node.js and npm (the Fastify peer)"
  fi
  (cd "$peer_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

targets=()
((run_json)) && targets+=(json_bench)
((run_js)) && targets+=(js_bench)
((run_http)) && targets+=(quillmar)
step "building ${targets[*]} in $build (Release)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j "$jobs" "${targets[@]}" >"$work/build.log" || {
  tail -n 40 "$work/build.log" >&2
  die "build failed"
}

summary=()

# ---- json ----

if ((run_json)); then
  step "JSON writer and reader"
  "$build/bench/json_bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    "${bench_args[@]}"
fi

# ---- js ----

if ((run_js)); then
  step "starting the test servers for the SQL sub-query benchmark"
  # Servers someone already runs stay up afterwards; only what this run starts is stopped.
  if ! scripts/services.sh status >/dev/null 2>&1; then
    stop_services=1
  fi
  services_env=$(scripts/services.sh up)
  eval "$services_env"

  step "script queries through the runner chain"
  "$build/bench/js_bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    "${bench_args[@]}" | tee "$work/js_bench.txt"
  median() { awk -v name="$1" '$1 == name "/real_time_median" { print $2 " " $3 }' "$work/js_bench.txt"; }
  summary+=("js: trivial script, median $(median BM_TrivialScript) (target under 200 us)")
  summary+=("js: script with one SQL select, median $(median BM_SubQuerySql)")
  summary+=("js: $(grep '^RSS around' "$work/js_bench.txt" || echo 'RSS not measured')")
fi

# ---- http ----

free_port() {
  node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });'
}

# wait_ready NAME URL LOG: waits up to 30 s for URL to answer {ok: true, n: 1}.
wait_ready() {
  local name=$1 url=$2 log=$3 body deadline=$((SECONDS + 30))
  while :; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      tail -n 20 "$log" >&2
      die "$name exited during start-up"
    fi
    if body=$(curl -sf --max-time 2 "$url" 2>/dev/null); then
      node -e 'const util = require("util");
        process.exit(util.isDeepStrictEqual(JSON.parse(process.argv[1]), {ok: true, n: 1}) ? 0 : 1)' "$body" ||
        die "$name answered $url with $body, not {\"ok\":true,\"n\":1}"
      return 0
    fi
    ((SECONDS < deadline)) || {
      tail -n 20 "$log" >&2
      die "$name did not answer $url within 30 s"
    }
    sleep 0.2
  done
}

declare -A rps p50 p99
# measure NAME URL: a warm-up run, then the measured run; keeps req/s and latency.
measure() {
  local name=$1 url=$2 out=$work/wrk-$1.txt
  wrk -t"$threads" -c"$connections" -d"$warmup" "$url" >/dev/null
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "$url" | tee "$out"
  if grep -q 'Non-2xx\|Socket errors' "$out"; then
    echo "bench: $name had failed requests (see above); its figure is not comparable" >&2
  fi
  rps[$name]=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  p50[$name]=$(awk '$1 == "50%" { print $2 }' "$out")
  p99[$name]=$(awk '$1 == "99%" { print $2 }' "$out")
}

# serve_and_measure NAME TITLE COMMAND...: starts COMMAND (its port argument
# written as PORT), waits until it answers, measures it and stops it again.
serve_and_measure() {
  local name=$1 title=$2 port arg url
  shift 2
  port=$(free_port)
  url=http://127.0.0.1:$port$url_path
  local command=()
  for arg in "$@"; do
    [[ $arg == PORT ]] && arg=$port
    command+=("$arg")
  done
  step "$title on port $port: GET $url_path ($threads threads, $connections connections, $duration)"
  "${command[@]}" >"$work/$name.log" 2>&1 &
  server_pid=$!
  wait_ready "$name" "$url" "$work/$name.log"
  measure "$name" "$url"
  stop_server
}

if ((run_http)); then
  # One server at a time, so none competes with another for the two cores.
  url_path=/trivial
  serve_and_measure quillmar "quillmar prod" "$build/quillmar" --path "$project" --port PORT prod
  serve_and_measure fastify-plain "Fastify, plain handler" node "$peer_dir/server.js" plain PORT
  serve_and_measure fastify-vm "Fastify, the same script in a new node:vm context per request" \
    node "$peer_dir/server.js" vm PORT "$project/js/trivial.js"

  for name in quillmar fastify-plain fastify-vm; do
    summary+=("$(printf 'http: %-14s %10s req/s   p50 %-9s p99 %s' "$name" "${rps[$name]}" "${p50[$name]}" "${p99[$name]}")")
  done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
  summary+=("http: quillmar / fastify-plain = $(ratio "${rps[quillmar]}" "${rps[fastify-plain]}") (requests/s)")
  summary+=("http: quillmar / fastify-vm    = $(ratio "${rps[quillmar]}" "${rps[fastify-vm]}") (requests/s)")
fi

if ((${#summary[@]})); then
  step "summary"
  printf '%s\n' "${summary[@]}"
fi
