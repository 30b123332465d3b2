#!/usr/bin/env bash
# Benchmarks in a Release build. Compare ratios from one run: the machines are
# shared and noisy. Not part of the test suites.
#
#   scripts/bench.sh [json|js|rabbit|http|rest|admin]... [--benchmark_...]
#
#   json  the JSON writer and reader beside nlohmann::json (json_bench)
#   js    script queries through the runner chain: a trivial script, a script
#         running one SQL select on the test PostgreSQL, RSS around 100,000
#         runs (js_bench; starts the test servers when they are not running)
#   rabbit  100,000 confirmed messages through the "rabbit-publish" runner from
#         BENCH_RABBIT_CALLERS (64) request coroutines on one I/O loop per core,
#         beside publishing them with the client library, at most as many
#         unconfirmed; then as many consumed by the queue consumer running a
#         trivial query (rabbit_bench, repetitions interleaved; starts the test
#         servers when they are not running)
#   http  wrk against the server in `prod` serving bench/projects/js and against
#         peers doing the same work, one server at a time, at each connection
#         count (see below)
#   rest  wrk against the "rest" and "rest-proxy" endpoints of bench/projects/rest,
#         against the Fastify peer making the same outbound call, and directly
#         against the service they call (see below)
#   admin wrk against the server in `prod` serving examples/demo over its own
#         schema on the test PostgreSQL, as the user "editor" logged in through
#         the demo's login (its cookies): GET /page/notes, the notes page
#         rendered, beside GET /api/me, the same authentication script and
#         session select without a page, at each count of BENCH_CONNECTIONS;
#         the CPU per request of the two rows differ by the page's own work
#
# bench.sh http measures four rows, each at every count of BENCH_CONNECTIONS:
#
#   by-id    GET /items/<random 1..10000>: a REST resource selecting one row of
#            bench_items on the test PostgreSQL. Peers: Fastify + pg (a Pool as
#            large as the server's maxOpenConnections in connections/bench_pg.json,
#            the same SQL, the same JSON), and pgbench -M prepared of the same
#            select (-c the connection count, capped below max_connections; -j 2)
#   page     GET /items?page=<random 1..200>&limit=50: the paginated select, 50
#            rows and the count. Peer: Fastify + pg running the page and the count
#            concurrently and answering {results, count, pages, page}
#   trivial  GET /trivial: a script answering {ok: true, n: 1}. Peers: a plain
#            Fastify handler, and Fastify running the script in a new node:vm
#            context per request
#   static   GET /1k.txt: a 1 KB file of the project's static directory. Peer:
#            nginx with one worker process, from a private configuration
#
# The rows by id and by page use bench/peer/random_path.lua for every server. The
# run seeds bench_items (10,000 rows) idempotently, starts the test servers when
# they are not running and stops what it started. Every server's answers are
# checked before it is measured (peers must answer exactly what the server
# answered); a wrong answer stops the run. The summary gives one line per row and
# connection count: requests/s and p99 of each, the ratios server/peer, and a "!"
# beside figures that had non-2xx answers or socket errors.
#
# bench.sh rest starts bench_upstream (bench/upstream.cpp: every GET answered with
# the same 98-byte JSON body, keep-alive) and measures, at each count of
# BENCH_REST_CONNECTIONS:
#
#   rest     GET /rest/data: a "rest" query calling GET <upstream>/data, answered as
#            {statusCode, headers, bodyJson}. Peer: Fastify calling the service
#            through an undici keep-alive Pool, answering the same JSON
#   proxy    GET /proxy/data: a "rest-proxy" query passing the service's answer on.
#            Peer: Fastify streaming the undici answer's status, headers and body
#   direct   GET /data on the service itself: the floor the others add to
#
# The service, the server and the peer run side by side, each idle while another
# is measured, one count after the other, so a count's figures come from the same
# minute. Every answer is checked first (the peer's /rest/data must be the
# server's JSON, both proxies must give the service's bytes). The summary gives,
# per row and count, requests/s and p99 of each server, the ratio server/peer,
# the latency each adds over the direct call (mean latency minus the direct run's
# mean), and the CPU time the server process spent per request (all its threads:
# the server runs one I/O thread per core, the peer one JavaScript thread).
#
# With no selection all five run. Arguments starting with -- go to the Google
# Benchmark binaries. Settings from the environment:
#   BENCH_BUILD_DIR     build directory (default build-bench)
#   BENCH_JOBS          parallel compile jobs (default 2)
#   BENCH_REPETITIONS   repetitions of each micro-benchmark (default 5)
#   BENCH_RABBIT_CALLERS   concurrent publishers of a rabbit run (default 64)
#   BENCH_RABBIT_MESSAGES  messages of one rabbit run (default 100000)
#   BENCH_RABBIT_LOOPS     I/O loops of the publishing coroutines (default one per core)
#   BENCH_QUILLMAR      a quillmar binary to measure instead of building one
#   BENCH_DURATION      wrk and pgbench duration of each measured run (default 10s)
#   BENCH_WARMUP        wrk and pgbench warm-up before each measured run (default 2s)
#   BENCH_THREADS       wrk threads (default 2; no more than the smallest count)
#   BENCH_CONNECTIONS   connection counts, e.g. "64" (default "8 64 1000")
#   BENCH_REST_CONNECTIONS  connection counts of the rest rows (default "8 64 256")
#   BENCH_UPSTREAM_THREADS  threads of bench_upstream (default 2)
#   BENCH_TIMEOUT       wrk time-out of one request (default 10s, so that queues at
#                       1000 connections show in p99 rather than as errors)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

readonly build=${BENCH_BUILD_DIR:-build-bench}
readonly jobs=${BENCH_JOBS:-2}
readonly repetitions=${BENCH_REPETITIONS:-5}
readonly duration=${BENCH_DURATION:-10s}
readonly warmup=${BENCH_WARMUP:-2s}
readonly threads=${BENCH_THREADS:-2}
readonly wrk_timeout=${BENCH_TIMEOUT:-10s}
read -r -a connection_counts <<<"${BENCH_CONNECTIONS:-8 64 1000}"
readonly connection_counts
read -r -a rest_connection_counts <<<"${BENCH_REST_CONNECTIONS:-8 64 256}"
readonly rest_connection_counts
readonly upstream_threads=${BENCH_UPSTREAM_THREADS:-2}
readonly project=bench/projects/js
readonly rest_project=bench/projects/rest
readonly peer_dir=bench/peer

step() { printf '\n==> %s (%d s)\n' "$*" "$SECONDS" >&2; }
die() {
  printf 'bench: %s\n' "$*" >&2
  exit 1
}

run_json=0 run_js=0 run_rabbit=0 run_http=0 run_rest=0 run_admin=0
bench_args=()
for arg in "$@"; do
  case $arg in
    json) run_json=1 ;;
    js) run_js=1 ;;
    rabbit) run_rabbit=1 ;;
    http) run_http=1 ;;
    rest) run_rest=1 ;;
    admin) run_admin=1 ;;
    all) run_json=1 run_js=1 run_rabbit=1 run_http=1 run_rest=1 run_admin=1 ;;
    --*) bench_args+=("$arg") ;;
    -h | help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *) die "unknown selection '$arg' (json, js, rabbit, http, rest, admin or all)" ;;
  esac
done
if ((run_json + run_js + run_rabbit + run_http + run_rest + run_admin == 0)); then
  run_json=1 run_js=1 run_rabbit=1 run_http=1 run_rest=1 run_admin=1
fi
# The load rows run wrk against a started server.
run_load=$((run_http || run_rest || run_admin))

# seconds DURATION: wrk's 10s or 2m as whole seconds, for pgbench -T.
seconds() {
  case $1 in
    *[!0-9sm]* | "" | [sm]*) die "duration '$1' is not a number of seconds (10s) or minutes (2m)" ;;
    *m) echo $((${1%m} * 60)) ;;
    *) echo "${1%s}" ;;
  esac
}

# check_counts NAME COUNT...: each a connection count wrk can run with.
check_counts() {
  local name=$1 count
  shift
  (($#)) || die "$name names no connection count"
  for count in "$@"; do
    [[ $count =~ ^[1-9][0-9]*$ ]] || die "$name: '$count' is not a connection count"
    ((count >= threads)) || die "$name: wrk needs at least as many connections ($count) as threads ($threads)"
  done
}

((run_http || run_admin)) && check_counts BENCH_CONNECTIONS "${connection_counts[@]}"
if ((run_rest)); then
  check_counts BENCH_REST_CONNECTIONS "${rest_connection_counts[@]}"
  [[ $upstream_threads =~ ^[1-9][0-9]?$ && $upstream_threads -le 64 ]] ||
    die "BENCH_UPSTREAM_THREADS: '$upstream_threads' is not a thread count from 1 to 64"
fi
if ((run_load)); then
  duration_seconds=$(seconds "$duration")
  warmup_seconds=$(seconds "$warmup")
  if [[ -n ${BENCH_QUILLMAR:-} ]]; then
    [[ -x $BENCH_QUILLMAR && -f $BENCH_QUILLMAR ]] || die "BENCH_QUILLMAR=$BENCH_QUILLMAR is not an executable file"
  fi
fi

# ---- cleanup: everything started here is stopped at exit ----

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-bench.XXXXXX")
readonly work
server_pid=""
kept_pids=()  # servers that stay up for a whole row
stop_services=0

# stop_pid PID: TERM, then KILL after 10 s.
stop_pid() {
  local pid=$1 i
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

stop_server() {
  [[ -n $server_pid ]] || return 0
  local pid=$server_pid
  server_pid=""
  stop_pid "$pid"
}

# keep_server: the started server stays up beside the next ones, until stop_kept.
keep_server() {
  kept_pids+=("$server_pid")
  server_pid=""
}

stop_kept() {
  local pid
  for pid in "${kept_pids[@]}"; do stop_pid "$pid"; done
  kept_pids=()
}

cleanup() {
  local rc=$?
  stop_server
  stop_kept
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

# Servers someone already runs stay up afterwards; only what this run starts is stopped.
start_services() {
  local services_env
  if scripts/services.sh status >/dev/null 2>&1; then
    services_env=$(scripts/services.sh env)
  else
    stop_services=1
    services_env=$(scripts/services.sh up)
  fi
  eval "$services_env"
}

# ---- installing and building ----

# apt_install COMMAND PACKAGE: installs PACKAGE when COMMAND is missing.
apt_install() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "bench: installing $2" >&2
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$2" >/dev/null 2>&1 ||
    { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$2" >/dev/null; }
  command -v "$1" >/dev/null 2>&1 || die "installing $2 did not provide $1"
}

step "installing dependencies"
scripts/install-deps.sh
if ((run_load)); then
  [[ :$PATH: == *:/usr/sbin:* ]] || PATH=$PATH:/usr/sbin
  apt_install wrk wrk
  ((run_http)) && apt_install nginx nginx
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    die "the HTTP comparison needs Node.js and npm (the Fastify peer)"
  fi
  (cd "$peer_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

quillmar=$build/quillmar
targets=()
((run_json)) && targets+=(json_bench)
((run_js)) && targets+=(js_bench)
((run_rabbit)) && targets+=(rabbit_bench)
((run_rest)) && targets+=(bench_upstream)
if ((run_load)); then
  if [[ -n ${BENCH_QUILLMAR:-} ]]; then
    quillmar=$(realpath -- "$BENCH_QUILLMAR")
  else
    targets+=(quillmar)
  fi
fi
readonly quillmar
if ((${#targets[@]})); then
  step "building ${targets[*]} in $build (Release)"
  [[ -d front/node_modules ]] || (cd front && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" -j "$jobs" "${targets[@]}" >"$work/build.log" || {
    tail -n 40 "$work/build.log" >&2
    die "build failed"
  }
fi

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
  start_services

  step "script queries through the runner chain"
  "$build/bench/js_bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    "${bench_args[@]}" | tee "$work/js_bench.txt"
  median() { awk -v name="$1" '$1 == name "/real_time_median" { print $2 " " $3 }' "$work/js_bench.txt"; }
  summary+=("js: trivial script, median $(median BM_TrivialScript) (target under 60 us)")
  summary+=("js: script with one SQL select, median $(median BM_SubQuerySql)")
  summary+=("js: $(grep '^RSS around' "$work/js_bench.txt" || echo 'RSS not measured')")
fi

# ---- rabbit ----

if ((run_rabbit)); then
  step "starting the test servers for the publish benchmark"
  start_services

  step "confirmed publishing: the rabbit-publish runner beside the client library; consuming"
  # Interleaved, so that the machine's noise falls on both sides of the ratio alike.
  "$build/bench/rabbit_bench" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true "${bench_args[@]}" | tee "$work/rabbit_bench.txt"
  summary+=("$(grep '^rabbit: runner ' "$work/rabbit_bench.txt" || echo 'rabbit: not measured')")
fi

# ---- http ----

free_port() {
  node -e 'const s = require("net").createServer(); s.listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });'
}

# start_server NAME PORT COMMAND...: starts COMMAND in the background (its output in
# the run's NAME.log) and sets base_url for PORT.
start_server() {
  local name=$1
  base_url=http://127.0.0.1:$2
  shift 2
  step "$name on ${base_url#http://}"
  "$@" >"$work/$name.log" 2>&1 &
  server_pid=$!
}

# check_answer NAME PATH CHECK...: waits up to 30 s for the started server to answer
# PATH with status 200, then runs CHECK with the body's file appended; a wrong answer
# stops the run. The body stays in the run's answer-NAME.body.
check_answer() {
  local name=$1 path=$2 body=$work/answer-$1.body deadline=$((SECONDS + 30)) problem
  shift 2
  until curl -sf --max-time 5 -o "$body" "$base_url$path" 2>/dev/null; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      tail -n 20 "$work/$name.log" >&2
      die "$name exited during start-up"
    fi
    if ((SECONDS >= deadline)); then
      tail -n 20 "$work/$name.log" >&2
      die "$name did not answer GET $path with status 200 within 30 s (last answer: $(curl -s --max-time 5 "$base_url$path" | head -c 200))"
    fi
    sleep 0.2
  done
  problem=$("$@" "$body" 2>&1) || die "$name answered GET $path wrongly: $problem"
}

# check_json KIND [SAME_AS] BODY: the shape of a JSON answer (bench/peer/check.js).
check_json() { node "$peer_dir/check.js" "$@"; }
# check_contains TEXT BODY: the body holds TEXT.
check_contains() { grep -qF -- "$1" "$2" || { echo "no $1 in $(head -c 200 "$2")"; return 1; }; }
# same_file EXPECTED BODY: the body holds exactly the bytes of EXPECTED.
same_file() { cmp -s "$1" "$2" || { echo "not the bytes of $1"; return 1; }; }

# Figures by row/server/connections: req/s, p99, mean latency in ms, CPU
# microseconds of the measured process per request, and a failure mark.
declare -A rps p99 mean_ms cpu_us flag
# The connection counts the rows being measured run at.
row_counts=()
# Headers (-H ...) that every measured request and drain carries: the admin row's cookies.
request_headers=()
clock_ticks=$(getconf CLK_TCK)
readonly clock_ticks

# cpu_ticks PID: user and system time of the process so far, all threads, in clock ticks.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

# record KEY WRK_REPORT [CPU_TICKS]: keeps req/s, p99, the mean latency, the CPU
# time per request when the ticks the server spent in the run are given, and
# whether requests failed.
record() {
  local key=$1 out=$2 ticks=${3:-} failed requests
  rps[$key]=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  p99[$key]=$(awk '$1 == "99%" { print $2 }' "$out")
  mean_ms[$key]=$(awk '$1 == "Latency" && NF >= 4 {
      v = $2 + 0; unit = $2; sub(/^[0-9.]+/, "", unit)
      if (unit == "us") v /= 1000; else if (unit == "s") v *= 1000; else if (unit == "m") v *= 60000
      printf "%.3f", v; exit }' "$out")
  requests=$(awk '/ requests in / { print $1; exit }' "$out")
  cpu_us[$key]=""
  if [[ -n $ticks && ${requests:-0} -gt 0 ]]; then
    cpu_us[$key]=$(awk -v t="$ticks" -v hz="$clock_ticks" -v n="$requests" 'BEGIN { printf "%.1f", t * 1e6 / hz / n }')
  fi
  # A run in which nothing came back (requests of the warm-up still queued in the
  # server, say) shows no error of its own.
  failed=$(awk '/^  Non-2xx or 3xx responses:/ { printf "%s non-2xx; ", $NF }
                /^  Socket errors:/ { sub(/^  Socket errors: /, ""); printf "socket errors %s; ", $0 }
                / requests in / && $1 == 0 { printf "no answer; " }' "$out")
  [[ -n ${rps[$key]} ]] || { cat "$out" >&2; die "wrk gave no requests/s for $key"; }
  flag[$key]=${failed:+!}
  printf '    %-28s %10s req/s  p99 %-9s mean %8s ms%s %s\n' "$key" "${rps[$key]}" "${p99[$key]}" "${mean_ms[$key]}" \
    "${cpu_us[$key]:+  cpu ${cpu_us[$key]} us/req}" "${failed:+FAILED: $failed}" >&2
}

# drain PATH: one request that queues behind whatever the last wrk run left in the
# server (a server may go on with requests whose client has gone), so the next run
# starts on an idle server.
drain() {
  curl -s --max-time 120 -o /dev/null "${request_headers[@]}" "$base_url$1" || die "the server did not answer $1 within 120 s after a run"
}

# measure_at ROW SERVER PATH COUNT [MAX]: a wrk warm-up and a measured run with
# COUNT connections against base_url. With MAX, PATH is a template whose %d each
# request replaces by a random number from 1 to MAX (random_path.lua). With
# cpu_pid set, the CPU time that process spends in the measured run is kept too.
cpu_pid=""
measure_at() {
  local row=$1 server=$2 path=$3 c=$4 out target=() before ticks=""
  if (($# == 5)); then
    target=(-s "$peer_dir/random_path.lua" "$base_url" -- "$path" "$5")
  else
    target=("$base_url$path")
  fi
  out=$work/wrk-$row-$server-$c.txt
  wrk -t"$threads" -c"$c" -d"$warmup" --timeout "$wrk_timeout" "${request_headers[@]}" "${target[@]}" >/dev/null
  drain "${path//%d/1}"
  [[ -n $cpu_pid ]] && before=$(cpu_ticks "$cpu_pid")
  wrk -t"$threads" -c"$c" -d"$duration" --timeout "$wrk_timeout" --latency "${request_headers[@]}" "${target[@]}" >"$out"
  [[ -n $cpu_pid ]] && ticks=$(($(cpu_ticks "$cpu_pid") - before))
  drain "${path//%d/1}"
  record "$row/$server/$c" "$out" "$ticks"
}

# measure ROW SERVER PATH [MAX]: measure_at at every count of row_counts.
measure() {
  local c
  for c in "${row_counts[@]}"; do measure_at "$1" "$2" "$3" "$c" "${@:4}"; done
}

seed_items() {
  step "seeding bench_items (10,000 rows) in the test PostgreSQL"
  PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 "$QUILLMAR_TEST_PG_URI" >/dev/null <<'SQL'
CREATE TABLE IF NOT EXISTS bench_items (
  id int PRIMARY KEY, name text NOT NULL, price int NOT NULL, created timestamptz NOT NULL);
INSERT INTO bench_items
SELECT g, 'item ' || g, (g * 37) % 1000 + 1, timestamptz '2026-01-01 00:00:00+00' + g * interval '1 minute'
FROM generate_series(1, 10000) AS g
ON CONFLICT (id) DO UPDATE SET name = excluded.name, price = excluded.price, created = excluded.created
WHERE (bench_items.name, bench_items.price, bench_items.created)
  IS DISTINCT FROM (excluded.name, excluded.price, excluded.created);
DELETE FROM bench_items WHERE id NOT BETWEEN 1 AND 10000;
ANALYZE bench_items;
SQL
}

start_quillmar() {
  local port
  port=$(free_port)
  start_server quillmar "$port" env BENCH_PG_DNS="$QUILLMAR_TEST_PG_URI" "$quillmar" --path "$project" --port "$port" prod
}

start_fastify() {
  local port
  port=$(free_port)
  start_server fastify "$port" env PEER_PG_URI="$QUILLMAR_TEST_PG_URI" node "$peer_dir/server.js" "$port" "$project" \
    "$pool_size"
}

# start_nginx: one worker serving a copy of the static file, with everything it
# writes under the run's directory.
start_nginx() {
  local dir=$work/nginx port user=""
  port=$(free_port)
  mkdir -p "$dir/html" "$dir/tmp"
  cp "$project/static/1k.txt" "$dir/html/"
  if [[ $(id -u) -eq 0 ]]; then
    # Started by root, the worker switches to an unprivileged user: let it reach the file.
    user="user www-data;"
    chmod 711 "$work" "$dir"
    chmod 755 "$dir/html"
  fi
  cat >"$dir/nginx.conf" <<CONF
$user
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
worker_rlimit_nofile $((max_connections * 2 + 64));
events { worker_connections $((max_connections * 2 + 64)); }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $dir/html;
  }
}
CONF
  start_server nginx "$port" nginx -p "$dir/" -e "$dir/error.log" -c "$dir/nginx.conf"
}

# pgbench_by_id: the by-id select under pgbench -M prepared at every connection
# count, capped at what the database still accepts. pgbench's -T includes the time
# its clients take to connect (seconds for a hundred, with password hashing on two
# busy cores) while its tps leaves it out: a first run of one transaction per
# client measures that time and the measured run gets it on top of warm-up and
# duration.
pgbench_by_id() {
  local c clients out script=$work/by_id.pgbench free failed key note connect_ms
  step "pgbench -M prepared: the same select by random id"
  {
    echo '\set id random(1, 10000)'
    node -p 'require(process.argv[1]).query' "$PWD/$project/queries/item_by_id.json"
  } >"$script"
  free=$(psql -X -At "$QUILLMAR_TEST_PG_URI" -c "SELECT current_setting('max_connections')::int
    - current_setting('superuser_reserved_connections')::int - (SELECT count(*) FROM pg_stat_activity) - 5")
  for c in "${connection_counts[@]}"; do
    key=by-id/pgbench/$c
    clients=$((c < free ? c : free))
    out=$work/pgbench-$c.txt
    pgbench -n -M prepared -f "$script" -c "$clients" -j 2 -t 1 "$QUILLMAR_TEST_PG_URI" >"$out" 2>&1 ||
      { cat "$out" >&2; die "pgbench failed"; }
    connect_ms=$(awk '/^initial connection time = / { printf "%d", $5 }' "$out")
    pgbench -n -M prepared -f "$script" -c "$clients" -j 2 \
      -T $((warmup_seconds + duration_seconds + (${connect_ms:-0} * 3 / 2 + 999) / 1000)) \
      "$QUILLMAR_TEST_PG_URI" >"$out" 2>&1 || { cat "$out" >&2; die "pgbench failed"; }
    rps[$key]=$(awk '/^tps = / { print $3 }' "$out")
    failed=$(awk '/^number of failed transactions:/ && $5 != "0" { print $5 }' "$out")
    if [[ -z ${rps[$key]} ]]; then
      # Connecting took the whole run: no figure rather than a wrong one.
      cat "$out" >&2
      rps[$key]=0 failed=${failed:-all}
    fi
    flag[$key]=${failed:+!}
    note=""
    if ((clients != c)); then
      note=" (-c $clients)"
      flag[$key]+=$note
    fi
    printf '    %-28s %10.0f tps    %s %s\n' "$key" "${rps[$key]}" "${failed:+FAILED: $failed transactions}" \
      "${note:+-c $clients: the database takes no more clients}" >&2
  done
}

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# summarize ROW PEER...: one summary line per connection count of ROW.
summarize() {
  local row=$1 c peer line key q
  shift
  for c in "${row_counts[@]}"; do
    q=$row/quillmar/$c
    line=$(printf '%-7s %4s conn: quillmar %7.0f%-1s p99 %-8s' "$row" "$c" "${rps[$q]}" "${flag[$q]}" "${p99[$q]}")
    for peer in "$@"; do
      key=$row/$peer/$c
      if [[ $peer == pgbench ]]; then
        line+=$(printf ' | %-13s %7.0f tps%s x%s' pgbench "${rps[$key]}" "${flag[$key]}" \
          "$(ratio "${rps[$q]}" "${rps[$key]}")")
      else
        line+=$(printf ' | %-13s %7.0f%-1s p99 %-8s x%s' "$peer" "${rps[$key]}" "${flag[$key]}" "${p99[$key]}" \
          "$(ratio "${rps[$q]}" "${rps[$key]}")")
      fi
    done
    summary+=("http: $line")
  done
}

# raise_fd_limit COUNT...: wrk and each server hold one descriptor per connection,
# a proxying server two.
raise_fd_limit() {
  local c hard
  max_connections=0
  for c in "$@"; do ((c > max_connections)) && max_connections=$c; done
  hard=$(ulimit -Hn)
  [[ $hard == unlimited ]] && hard=1048576
  ((hard >= max_connections * 2 + 1024)) || die "the open-file limit (hard $hard) is too low for $max_connections connections"
  ulimit -n "$hard"
}

if ((run_http)); then
  step "starting the test servers for the HTTP comparison"
  start_services
  seed_items
  row_counts=("${connection_counts[@]}")
  raise_fd_limit "${row_counts[@]}"

  pool_size=$(node -p 'require(process.argv[1]).maxOpenConnections' "$PWD/$project/connections/bench_pg.json")
  [[ $pool_size =~ ^[1-9][0-9]*$ ]] || die "connections/bench_pg.json sets no maxOpenConnections"
  readonly pool_size

  # One server at a time, so none competes with another for the two cores; the
  # servers of a row run one after the other so that its ratios come from the same
  # minutes. Each peer must answer exactly what quillmar answered.
  step "row by-id: GET /items/<random id>, pools of $pool_size database connections"
  start_quillmar
  check_answer quillmar /items/42 check_json item
  cp "$work/answer-quillmar.body" "$work/expected-by-id.json"
  measure by-id quillmar /items/%d 10000
  stop_server
  start_fastify
  check_answer fastify /items/42 check_json item "$work/expected-by-id.json"
  measure by-id fastify-pg /items/%d 10000
  stop_server
  pgbench_by_id

  step "row page: GET /items?page=<random 1..200>&limit=50, 50 rows and the count"
  start_quillmar
  check_answer quillmar '/items?page=3&limit=50' check_json page
  cp "$work/answer-quillmar.body" "$work/expected-page.json"
  measure page quillmar '/items?page=%d&limit=50' 200
  stop_server
  start_fastify
  check_answer fastify '/items?page=3&limit=50' check_json page "$work/expected-page.json"
  measure page fastify-pg '/items?page=%d&limit=50' 200
  stop_server

  step "row trivial: GET /trivial, a script answering {ok: true, n: 1}"
  start_quillmar
  check_answer quillmar /trivial check_json trivial
  measure trivial quillmar /trivial
  stop_server
  start_fastify
  check_answer fastify /trivial check_json trivial
  measure trivial fastify-plain /trivial
  check_answer fastify /vm/trivial check_json trivial
  measure trivial fastify-vm /vm/trivial
  stop_server

  step "row static: GET /1k.txt, a 1 KB static file"
  start_quillmar
  check_answer quillmar /1k.txt same_file "$project/static/1k.txt"
  measure static quillmar /1k.txt
  stop_server
  start_nginx
  check_answer nginx /1k.txt same_file "$project/static/1k.txt"
  measure static nginx /1k.txt
  stop_server

  summarize by-id fastify-pg pgbench
  summarize page fastify-pg
  summarize trivial fastify-plain fastify-vm
  summarize static nginx
  summary+=("http: req/s, p99, xN = quillmar / that peer; ! = non-2xx answers or socket errors (not comparable)")
fi

# ---- rest ----

# added_ms ROW SERVER COUNT: the mean latency SERVER adds over the direct call.
added_ms() {
  awk -v a="${mean_ms[$1/$2/$3]:-}" -v d="${mean_ms[direct/upstream/$3]:-}" \
    'BEGIN { if (a == "" || d == "") print "n/a"; else printf "%+.3fms", a - d }'
}

# summarize_rest: per count the direct line, then the rest and proxy rows with
# the server beside the peer.
summarize_rest() {
  local c row q p d line
  for c in "${row_counts[@]}"; do
    d=direct/upstream/$c
    summary+=("$(printf 'rest: %-6s %4s conn: upstream %7.0f%-1s p99 %-8s mean %.3fms cpu %s us/req' direct "$c" \
      "${rps[$d]}" "${flag[$d]}" "${p99[$d]}" "${mean_ms[$d]}" "${cpu_us[$d]:-n/a}")")
    for row in rest proxy; do
      q=$row/quillmar/$c
      p=$row/fastify-undici/$c
      line=$(printf '%-6s %4s conn: quillmar %7.0f%-1s p99 %-8s adds %-9s cpu %6s us/req' "$row" "$c" "${rps[$q]}" \
        "${flag[$q]}" "${p99[$q]}" "$(added_ms "$row" quillmar "$c")" "${cpu_us[$q]:-n/a}")
      line+=$(printf ' | fastify-undici %7.0f%-1s p99 %-8s adds %-9s cpu %6s us/req | x%s' "${rps[$p]}" "${flag[$p]}" \
        "${p99[$p]}" "$(added_ms "$row" fastify-undici "$c")" "${cpu_us[$p]:-n/a}" "$(ratio "${rps[$q]}" "${rps[$p]}")")
      summary+=("rest: $line")
    done
  done
}

if ((run_rest)); then
  row_counts=("${rest_connection_counts[@]}")
  raise_fd_limit "${row_counts[@]}"

  # The service and both servers stay up for the whole row, idle while another
  # is measured; at each count the direct call and every server run one after
  # the other, so that the ratios and added latencies of a count come from the
  # same minute of a noisy machine.
  step "rows direct, rest and proxy: starting bench_upstream ($upstream_threads threads), quillmar and Fastify"
  port=$(free_port)
  start_server bench_upstream "$port" "$build/bench/bench_upstream" "$port" "$upstream_threads"
  upstream_url=$base_url
  upstream_pid=$server_pid
  check_answer bench_upstream /data check_json rest_body
  cp "$work/answer-bench_upstream.body" "$work/expected-upstream.body"
  keep_server

  port=$(free_port)
  start_server quillmar "$port" env BENCH_UPSTREAM_HOST="$upstream_url" "$quillmar" --path "$rest_project" \
    --port "$port" prod
  quillmar_url=$base_url
  quillmar_pid=$server_pid
  check_answer quillmar /rest/data check_json rest
  cp "$work/answer-quillmar.body" "$work/expected-rest.json"
  check_answer quillmar /proxy/data same_file "$work/expected-upstream.body"
  keep_server

  port=$(free_port)
  start_server fastify "$port" env PEER_UPSTREAM="$upstream_url" node "$peer_dir/server.js" "$port" "$project"
  peer_url=$base_url
  peer_pid=$server_pid
  check_answer fastify /rest/data check_json rest "$work/expected-rest.json"
  check_answer fastify /proxy/data same_file "$work/expected-upstream.body"
  keep_server

  for c in "${row_counts[@]}"; do
    step "rows direct, rest and proxy at $c connections"
    base_url=$upstream_url cpu_pid=$upstream_pid
    measure_at direct upstream /data "$c"
    base_url=$quillmar_url cpu_pid=$quillmar_pid
    measure_at rest quillmar /rest/data "$c"
    measure_at proxy quillmar /proxy/data "$c"
    base_url=$peer_url cpu_pid=$peer_pid
    measure_at rest fastify-undici /rest/data "$c"
    measure_at proxy fastify-undici /proxy/data "$c"
  done
  cpu_pid=""
  stop_kept

  summarize_rest
  summary+=("rest: req/s, p99, adds = mean latency over the direct call at that count, cpu = server process CPU per request (all threads), xN = quillmar / peer; ! = non-2xx answers or socket errors")
fi

# ---- admin ----

if ((run_admin)); then
  step "starting the test servers for the admin panel"
  start_services
  demo=examples/demo
  schema=bench_admin
  [[ $QUILLMAR_TEST_PG_URI == *\?* ]] && sep='&' || sep='?'
  demo_uri="$QUILLMAR_TEST_PG_URI${sep}options=-csearch_path%3D$schema%2Cpublic"
  editor_password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')

  step "seeding the demo schema $schema (examples/demo/sql/schema.sql, 26 notes, the user editor)"
  PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 "$QUILLMAR_TEST_PG_URI" >/dev/null \
    -c "CREATE EXTENSION IF NOT EXISTS pgcrypto" -c "DROP SCHEMA IF EXISTS $schema CASCADE" -c "CREATE SCHEMA $schema"
  # The URI's options replace PGOPTIONS: the schema's notices are quieted in the session.
  { echo 'SET client_min_messages = warning;'; cat "$demo/sql/schema.sql"; } |
    psql -X -q -v ON_ERROR_STOP=1 "$demo_uri" >/dev/null
  psql -X -q -v ON_ERROR_STOP=1 -v password="$editor_password" "$demo_uri" >/dev/null <<'SQL'
INSERT INTO users (username, password_hash, roles) VALUES ('editor', crypt(:'password', gen_salt('bf')), '{editor}');
INSERT INTO notes (title, body) SELECT 'Note ' || n, 'Body ' || n FROM generate_series(1, 23) AS n;
SQL

  row_counts=("${connection_counts[@]}")
  raise_fd_limit "${row_counts[@]}"
  port=$(free_port)
  # The panel publishes nothing: the broker address is a closed port.
  start_server quillmar "$port" env DEMO_DB_DNS="$demo_uri" DEMO_MQ_URI=amqp://127.0.0.1:1/%2f \
    QUILLMAR_CSRF_SECRET="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
    "$quillmar" --path "$demo" --port "$port" prod
  check_answer quillmar /api/notes check_contains '"count":26'
  token=$(curl -sf --max-time 10 -H 'Content-Type: application/json' \
    -d "{\"username\":\"editor\",\"password\":\"$editor_password\"}" "$base_url/api/login" |
    node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => console.log(JSON.parse(s).token))')
  [[ $token =~ ^[0-9a-f]{64}$ ]] || die "the demo login gave no token"
  request_headers=(-H "Cookie: demoToken=$token; App-Session-Id=$(cat /proc/sys/kernel/random/uuid)")
  page=$(curl -sf --max-time 10 "${request_headers[@]}" "$base_url/page/notes") || die "GET /page/notes failed"
  [[ $page == *dynamic-table* && $page == *csrfToken* ]] || die "GET /page/notes is not the notes page: ${page:0:200}"

  step "row admin: GET /page/notes and GET /api/me as the logged-in editor"
  cpu_pid=$server_pid
  measure admin-page quillmar /page/notes
  measure admin-me quillmar /api/me
  cpu_pid=""
  stop_server
  request_headers=()
  psql -X -q "$QUILLMAR_TEST_PG_URI" -c "DROP SCHEMA IF EXISTS $schema CASCADE" >/dev/null 2>&1 || true

  for c in "${row_counts[@]}"; do
    page_key=admin-page/quillmar/$c me_key=admin-me/quillmar/$c
    summary+=("$(printf 'admin: %4s conn: /page/notes %7.0f%-1s req/s p99 %-8s cpu %7s us | /api/me %7.0f%-1s req/s p99 %-8s cpu %7s us' \
      "$c" "${rps[$page_key]}" "${flag[$page_key]}" "${p99[$page_key]}" "${cpu_us[$page_key]}" \
      "${rps[$me_key]}" "${flag[$me_key]}" "${p99[$me_key]}" "${cpu_us[$me_key]}")")
  done
  summary+=("admin: cpu = server process CPU per request (all threads); the page's own share is the difference")
fi

if ((${#summary[@]})); then
  step "summary"
  printf '%s\n' "${summary[@]}"
fi
