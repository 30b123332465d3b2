#!/usr/bin/env bash
# Throw-away PostgreSQL, MariaDB and RabbitMQ servers for the tests.
#
#   scripts/services.sh up      start all three (fresh data), print the env lines
#   scripts/services.sh down    stop what `up` started and remove its state directory
#   scripts/services.sh env     print the env lines tests read
#   scripts/services.sh status  exit 0 when all three of this state directory run
#   scripts/services.sh restart postgresql|mariadb|rabbitmq
#                               stop one server and start it again on its data
#
# Usage: eval "$(scripts/services.sh up)". Progress goes to stderr, env lines to stdout.
#
# Each server runs as its own unprivileged system user, listens on 127.0.0.1 only,
# at fixed ports away from the defaults so a system instance never collides, and
# keeps data, sockets, pid files and logs under one state directory
# (QUILLMAR_SERVICES_DIR, default /tmp/quillmar-services). Needs root to switch users.
set -euo pipefail

readonly PG_PORT=55432
readonly MYSQL_PORT=53306
readonly AMQP_PORT=55672
readonly RABBIT_DIST_PORT=55673
readonly EPMD_PORT=55369
# rabbitmqctl opens its own distribution listener; keep it in a private range too.
readonly RABBIT_CTL_DIST_MIN=55680
readonly RABBIT_CTL_DIST_MAX=55689
readonly RABBIT_NODE=quillmar@localhost

readonly TEST_USER=quillmar
readonly TEST_PASSWORD=quillmar
readonly TEST_DB=quillmar_test

readonly WAIT_SECONDS=${QUILLMAR_SERVICES_WAIT:-60}
readonly PG_BIN=/usr/lib/postgresql/15/bin
readonly RABBIT_BIN=/usr/lib/rabbitmq/bin
readonly MARKER=.quillmar-services

log() { printf 'services: %s\n' "$*" >&2; }

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo QUILLMAR_SERVICES_DIR="${QUILLMAR_SERVICES_DIR:-}" QUILLMAR_SERVICES_WAIT="$WAIT_SECONDS" "$0" "$@"
  fi
  log "must run as root: each server is started as its own system user"
  exit 1
fi

STATE_DIR=$(realpath -m -- "${QUILLMAR_SERVICES_DIR:-/tmp/quillmar-services}")
readonly STATE_DIR
readonly PG_DIR=$STATE_DIR/postgresql
readonly MYSQL_DIR=$STATE_DIR/mariadb
readonly RABBIT_DIR=$STATE_DIR/rabbitmq

readonly PG_LOG=$PG_DIR/log/postgresql.log
readonly MYSQL_LOG=$MYSQL_DIR/log/mariadb.log
readonly MYSQL_SOCKET=$MYSQL_DIR/run/mariadbd.sock
readonly MYSQL_PID=$MYSQL_DIR/run/mariadbd.pid
readonly RABBIT_LOG=$RABBIT_DIR/log/$RABBIT_NODE.log
readonly RABBIT_START_LOG=$RABBIT_DIR/log/startup.log
readonly RABBIT_PID=$RABBIT_DIR/run/rabbitmq.pid
readonly EPMD_PID=$RABBIT_DIR/run/epmd.pid
readonly EPMD_LOG=$RABBIT_DIR/log/epmd.log

print_env() {
  cat <<EOF
export QUILLMAR_TEST_PG_URI=postgres://$TEST_USER:$TEST_PASSWORD@127.0.0.1:$PG_PORT/$TEST_DB
export QUILLMAR_TEST_MYSQL_DSN='$TEST_USER:$TEST_PASSWORD@tcp(127.0.0.1:$MYSQL_PORT)/$TEST_DB'
export QUILLMAR_TEST_AMQP_URI=amqp://$TEST_USER:$TEST_PASSWORD@127.0.0.1:$AMQP_PORT/%2f
EOF
}

# Runs a command as a system user, from a directory that user may enter. setpriv
# execs in place, so a backgrounded call's $! is the server's own pid.
as_user() {
  local user=$1
  shift
  (cd "$STATE_DIR" && exec setpriv --reuid="$user" --regid="$user" --init-groups -- "$@")
}

RABBIT_ENV=(
  HOME="$RABBIT_DIR/home"
  RABBITMQ_NODENAME="$RABBIT_NODE"
  RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
  RABBITMQ_NODE_PORT="$AMQP_PORT"
  RABBITMQ_DIST_PORT="$RABBIT_DIST_PORT"
  RABBITMQ_CTL_DIST_PORT_MIN="$RABBIT_CTL_DIST_MIN"
  RABBITMQ_CTL_DIST_PORT_MAX="$RABBIT_CTL_DIST_MAX"
  ERL_EPMD_PORT="$EPMD_PORT"
  ERL_EPMD_ADDRESS=127.0.0.1
  RABBITMQ_CONF_ENV_FILE="$RABBIT_DIR/rabbitmq-env.conf"
  RABBITMQ_CONFIG_FILE="$RABBIT_DIR/rabbitmq.conf"
  RABBITMQ_ADVANCED_CONFIG_FILE="$RABBIT_DIR/advanced.config"
  RABBITMQ_ENABLED_PLUGINS_FILE="$RABBIT_DIR/enabled_plugins"
  RABBITMQ_MNESIA_BASE="$RABBIT_DIR/mnesia"
  RABBITMQ_LOG_BASE="$RABBIT_DIR/log"
  RABBITMQ_PID_FILE="$RABBIT_PID"
  RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
)

rabbitmqctl() {
  as_user rabbitmq env "${RABBIT_ENV[@]}" timeout 60 "$RABBIT_BIN/rabbitmqctl" -q -n "$RABBIT_NODE" "$@"
}

pid_from() {
  local file=$1
  [[ -r $file ]] || return 1
  local pid
  pid=$(head -n1 "$file" 2>/dev/null | tr -dc '0-9')
  [[ -n $pid ]] || return 1
  printf '%s\n' "$pid"
}

# True while the process exists, is not a zombie waiting for its reaper and runs as
# the expected user (a stale pid file may name a pid since reused by someone else).
pid_alive() {
  local pid=$1 user=$2 state
  kill -0 "$pid" 2>/dev/null || return 1
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]] || return 1
  [[ $(ps -o uid= -p "$pid" 2>/dev/null | tr -d " ") == "$(id -u "$user")" ]]
}

# alive PIDFILE USER
alive() {
  local pid
  pid=$(pid_from "$1") || return 1
  pid_alive "$pid" "$2"
}

port_open() { timeout 2 bash -c ">/dev/tcp/127.0.0.1/$1" 2>/dev/null; }

# stop_pid PIDFILE USER NAME: sends TERM and waits for the process to go; KILL after 30 s.
stop_pid() {
  local file=$1 user=$2 name=$3 pid i
  pid=$(pid_from "$file") || return 0
  pid_alive "$pid" "$user" || return 0
  log "stopping $name (pid $pid)"
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do
    pid_alive "$pid" "$user" || return 0
    sleep 0.1
  done
  log "$name (pid $pid) ignored TERM for 30 s; killing it"
  kill -KILL "$pid" 2>/dev/null || true
}

fail() {
  local name=$1 logfile=$2
  shift 2
  log "$name: $*"
  log "$name: log file: $logfile"
  if [[ -r $logfile ]]; then
    log "$name: last lines of the log:"
    tail -n 25 "$logfile" | sed "s/^/  $name| /" >&2
  fi
  exit 1
}

# wait_for NAME LOGFILE PIDFILE USER CHECK...: waits up to WAIT_SECONDS for CHECK to
# succeed; gives up early when the pid file's process has died.
wait_for() {
  local name=$1 logfile=$2 pidfile=$3 user=$4
  shift 4
  local deadline=$((SECONDS + WAIT_SECONDS))
  until "$@" >/dev/null 2>&1; do
    if [[ -e $pidfile ]] && ! alive "$pidfile" "$user"; then
      fail "$name" "$logfile" "the server exited during start-up"
    fi
    if ((SECONDS >= deadline)); then
      fail "$name" "$logfile" "did not accept connections within $WAIT_SECONDS s"
    fi
    sleep 0.25
  done
}

# The servers' ports lie inside the kernel's range for outgoing connections: a
# client socket could take one while its server restarts and keep it from
# binding again. Reserving them keeps them for the servers (added to what is
# reserved already; the kernel merges the list).
reserve_ports() {
  local file=/proc/sys/net/ipv4/ip_local_reserved_ports current ours
  ours="$MYSQL_PORT,$EPMD_PORT,$PG_PORT,$AMQP_PORT,$RABBIT_DIST_PORT,$RABBIT_CTL_DIST_MIN-$RABBIT_CTL_DIST_MAX"
  [[ -w $file ]] || { log "cannot reserve the servers' ports ($file is read-only)"; return 0; }
  current=$(<"$file")
  echo "${current:+$current,}$ours" >"$file" 2>/dev/null || log "cannot reserve the servers' ports"
}

check_port_free() {
  local name=$1 port=$2
  if port_open "$port"; then
    log "$name: port $port on 127.0.0.1 is already in use (a server from another state directory?)"
    exit 1
  fi
}

# ---- PostgreSQL ----

start_postgresql() {
  local name=postgresql
  install -d -o postgres -g postgres -m 0700 "$PG_DIR" "$PG_DIR/data" "$PG_DIR/run" "$PG_DIR/log"
  if ! as_user postgres timeout 120 "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres \
      --auth-local=peer --auth-host=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 --no-sync \
      >"$PG_DIR/log/initdb.log" 2>&1; then
    fail "$name" "$PG_DIR/log/initdb.log" "initdb failed"
  fi
  run_postgresql
  if ! as_user postgres psql -X -q -v ON_ERROR_STOP=1 -h "$PG_DIR/run" -p "$PG_PORT" -U postgres -d postgres \
      >>"$PG_DIR/log/setup.log" 2>&1 <<SQL; then
CREATE ROLE $TEST_USER LOGIN CREATEDB PASSWORD '$TEST_PASSWORD';
CREATE DATABASE $TEST_DB OWNER $TEST_USER;
SQL
    fail "$name" "$PG_DIR/log/setup.log" "creating the test user and database failed"
  fi
  log "$name: ready on 127.0.0.1:$PG_PORT"
}

# Starts the server on the data directory as it is and waits until it accepts connections.
run_postgresql() {
  local name=postgresql
  # Durability is pointless for throw-away test data; speed is not.
  local opts="-p $PG_PORT -k $PG_DIR/run -c listen_addresses=127.0.0.1"
  opts+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200"
  if ! as_user postgres "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_LOG" -o "$opts" \
      -w -t "$WAIT_SECONDS" start >>"$PG_DIR/log/pg_ctl.log" 2>&1; then
    fail "$name" "$PG_LOG" "did not start and accept connections within $WAIT_SECONDS s"
  fi
  wait_for "$name" "$PG_LOG" "$PG_DIR/data/postmaster.pid" postgres \
    as_user postgres "$PG_BIN/pg_isready" -q -h 127.0.0.1 -p "$PG_PORT"
}

stop_postgresql() {
  [[ -d $PG_DIR/data ]] || return 0
  if alive "$PG_DIR/data/postmaster.pid" postgres; then
    log "stopping postgresql"
    as_user postgres "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w -t 60 stop >/dev/null 2>&1 || true
    stop_pid "$PG_DIR/data/postmaster.pid" postgres postgresql
  fi
}

postgresql_running() { alive "$PG_DIR/data/postmaster.pid" postgres; }

# ---- MariaDB ----

# shellcheck disable=SC2120 # wait_for passes the arguments
mysql_root() {
  mariadb --no-defaults --protocol=socket --socket="$MYSQL_SOCKET" -uroot "$@"
}

start_mariadb() {
  local name=mariadb
  install -d -o mysql -g mysql -m 0750 "$MYSQL_DIR" "$MYSQL_DIR/data" "$MYSQL_DIR/run" "$MYSQL_DIR/log"
  chmod 0755 "$MYSQL_DIR" "$MYSQL_DIR/run"
  if ! (cd "$STATE_DIR" && timeout 120 mariadb-install-db --no-defaults --user=mysql --datadir="$MYSQL_DIR/data" \
      --auth-root-authentication-method=socket --skip-test-db >"$MYSQL_DIR/log/install-db.log" 2>&1); then
    fail "$name" "$MYSQL_DIR/log/install-db.log" "mariadb-install-db failed"
  fi
  run_mariadb
  # shellcheck disable=SC2119
  if ! mysql_root >>"$MYSQL_DIR/log/setup.log" 2>&1 <<SQL; then
CREATE USER '$TEST_USER'@'%' IDENTIFIED BY '$TEST_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$TEST_USER'@'%';
CREATE DATABASE \`$TEST_DB\` CHARACTER SET utf8mb4;
SQL
    fail "$name" "$MYSQL_DIR/log/setup.log" "creating the test user and database failed"
  fi
  log "$name: ready on 127.0.0.1:$MYSQL_PORT"
}

# Starts the server on the data directory as it is and waits until it accepts connections.
run_mariadb() {
  local name=mariadb
  # No option files: the system's /etc/mysql must not leak into the test server.
  # The character set matches what the Debian package configures.
  (
    cd "$STATE_DIR"
    setsid mariadbd --no-defaults --user=mysql --datadir="$MYSQL_DIR/data" \
      --port="$MYSQL_PORT" --bind-address=127.0.0.1 --socket="$MYSQL_SOCKET" --pid-file="$MYSQL_PID" \
      --log-error="$MYSQL_LOG" --skip-name-resolve \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2 --max-connections=200 \
      </dev/null >>"$MYSQL_DIR/log/mariadbd.out" 2>&1 &
  ) </dev/null >/dev/null 2>&1
  wait_for "$name" "$MYSQL_LOG" "$MYSQL_PID" mysql mysql_root -e 'SELECT 1'
  if ! port_open "$MYSQL_PORT"; then
    fail "$name" "$MYSQL_LOG" "answers on its socket but not on 127.0.0.1:$MYSQL_PORT"
  fi
}

stop_mariadb() {
  # mariadbd rewrites its pid file after start; it is the only record of the process.
  stop_pid "$MYSQL_PID" mysql mariadb
}

mariadb_running() { alive "$MYSQL_PID" mysql; }

# ---- RabbitMQ ----

start_rabbitmq() {
  local name=rabbitmq
  install -d -o rabbitmq -g rabbitmq -m 0700 "$RABBIT_DIR" "$RABBIT_DIR/home" "$RABBIT_DIR/mnesia" \
    "$RABBIT_DIR/log" "$RABBIT_DIR/run"
  chmod 0755 "$RABBIT_DIR" "$RABBIT_DIR/log" "$RABBIT_DIR/run"
  # The cookie is the node's only credential between itself and rabbitmqctl.
  (umask 077 && od -An -tx1 -N20 /dev/urandom | tr -d ' \n' | tr 'a-f0-9' 'A-P' >"$RABBIT_DIR/home/.erlang.cookie")
  chmod 0400 "$RABBIT_DIR/home/.erlang.cookie"
  chown rabbitmq:rabbitmq "$RABBIT_DIR/home/.erlang.cookie"
  : >"$RABBIT_DIR/rabbitmq-env.conf"
  echo '[].' >"$RABBIT_DIR/enabled_plugins"
  cat >"$RABBIT_DIR/rabbitmq.conf" <<EOF
default_vhost = /
default_user = $TEST_USER
default_pass = $TEST_PASSWORD
default_user_tags.administrator = true
default_permissions.configure = .*
default_permissions.read = .*
default_permissions.write = .*
loopback_users = none
EOF
  chown rabbitmq:rabbitmq "$RABBIT_DIR/rabbitmq-env.conf" "$RABBIT_DIR/enabled_plugins" "$RABBIT_DIR/rabbitmq.conf"

  run_rabbitmq
}

# Starts epmd and the node on the state directory as it is and waits until the
# node accepts connections.
run_rabbitmq() {
  local name=rabbitmq
  # A private epmd started here, so `down` knows exactly which process to stop.
  (
    cd "$STATE_DIR"
    setsid setpriv --reuid=rabbitmq --regid=rabbitmq --init-groups -- \
      epmd -port "$EPMD_PORT" -address 127.0.0.1 </dev/null >>"$EPMD_LOG" 2>&1 &
    echo $! >"$EPMD_PID"
  ) </dev/null >/dev/null 2>&1
  wait_for "$name" "$EPMD_LOG" "$EPMD_PID" rabbitmq port_open "$EPMD_PORT"

  touch "$RABBIT_DIR/run/launched"
  if ! as_user rabbitmq env "${RABBIT_ENV[@]}" "$RABBIT_BIN/rabbitmq-server" -detached \
      </dev/null >>"$RABBIT_START_LOG" 2>&1; then
    fail "$name" "$RABBIT_START_LOG" "rabbitmq-server did not start"
  fi
  wait_for "$name" "$RABBIT_LOG" "$RABBIT_PID" rabbitmq port_open "$AMQP_PORT"
  local deadline=$((SECONDS + WAIT_SECONDS))
  until rabbitmqctl await_startup >>"$RABBIT_DIR/log/ctl.log" 2>&1; do
    ((SECONDS < deadline)) || fail "$name" "$RABBIT_LOG" "rabbitmqctl cannot reach node $RABBIT_NODE"
    sleep 0.5
  done
  log "$name: ready on 127.0.0.1:$AMQP_PORT"
}

stop_rabbitmq() {
  # A detached node writes its pid file a moment after launch; a stop right after a
  # failed start must not miss it.
  local i
  for ((i = 0; i < 150; i++)); do
    [[ -e $RABBIT_DIR/run/launched && ! -e $RABBIT_PID ]] || break
    sleep 0.1
  done
  if alive "$RABBIT_PID" rabbitmq; then
    log "stopping rabbitmq"
    rabbitmqctl stop "$RABBIT_PID" >>"$RABBIT_DIR/log/ctl.log" 2>&1 || true
    stop_pid "$RABBIT_PID" rabbitmq rabbitmq
  fi
  stop_pid "$EPMD_PID" rabbitmq epmd
}

rabbitmq_running() { alive "$RABBIT_PID" rabbitmq && alive "$EPMD_PID" rabbitmq; }

# ---- commands ----

all_running() {
  [[ -e $STATE_DIR/$MARKER ]] && postgresql_running && mariadb_running && rabbitmq_running
}

stop_all() {
  stop_rabbitmq
  stop_mariadb
  stop_postgresql
}

remove_state_dir() {
  [[ -d $STATE_DIR ]] || return 0
  if [[ ! -e $STATE_DIR/$MARKER ]]; then
    log "$STATE_DIR was not made by this script; leaving it alone"
    exit 1
  fi
  rm -rf -- "$STATE_DIR"
}

cmd_up() {
  if all_running; then
    log "already running (state directory $STATE_DIR)"
    print_env
    return 0
  fi
  if [[ -e $STATE_DIR/$MARKER ]]; then
    log "clearing the previous state in $STATE_DIR"
    stop_all
    remove_state_dir
  elif [[ -e $STATE_DIR ]] && [[ -n $(ls -A "$STATE_DIR") ]]; then
    log "$STATE_DIR exists, is not empty and was not made by this script; choose another QUILLMAR_SERVICES_DIR"
    exit 1
  fi
  local port
  for port in "postgresql $PG_PORT" "mariadb $MYSQL_PORT" "rabbitmq $AMQP_PORT" \
      "rabbitmq-dist $RABBIT_DIST_PORT" "epmd $EPMD_PORT"; do
    # shellcheck disable=SC2086
    check_port_free $port
  done
  install -d -m 0755 "$STATE_DIR"
  touch "$STATE_DIR/$MARKER"
  reserve_ports

  log "starting postgresql, mariadb and rabbitmq under $STATE_DIR"
  local started=$SECONDS
  start_postgresql & local pg=$!
  start_mariadb & local my=$!
  start_rabbitmq & local rb=$!
  local failed=0
  wait "$pg" || failed=1
  wait "$my" || failed=1
  wait "$rb" || failed=1
  if ((failed)); then
    log "start-up failed; stopping what did start (logs stay in $STATE_DIR until 'down')"
    stop_all
    exit 1
  fi
  log "all up in $((SECONDS - started)) s"
  print_env
}

# Stops one server and starts it again on the same data: what a client sees
# when its database restarts.
cmd_restart() {
  if [[ ! -e $STATE_DIR/$MARKER ]]; then
    log "nothing to restart ($STATE_DIR was not made by 'up')"
    exit 1
  fi
  reserve_ports
  case "${1:-}" in
    postgresql)
      stop_postgresql
      run_postgresql
      ;;
    mariadb)
      stop_mariadb
      # The pid file outlives a server stopped by TERM; a new one must not be mistaken for it.
      rm -f "$MYSQL_PID"
      run_mariadb
      ;;
    rabbitmq)
      stop_rabbitmq
      # The node leaves its pid file behind; the launch marker is renewed by the start.
      rm -f "$RABBIT_PID" "$RABBIT_DIR/run/launched"
      run_rabbitmq
      ;;
    *)
      echo "usage: $0 restart postgresql|mariadb|rabbitmq" >&2
      exit 2
      ;;
  esac
  log "${1}: restarted"
}

cmd_down() {
  if [[ ! -e $STATE_DIR ]]; then
    log "nothing to stop ($STATE_DIR does not exist)"
    return 0
  fi
  stop_all
  remove_state_dir
  log "stopped; removed $STATE_DIR"
}

case "${1:-}" in
  up) cmd_up ;;
  down) cmd_down ;;
  restart) cmd_restart "${2:-}" ;;
  env) print_env ;;
  status)
    if all_running; then
      log "running (state directory $STATE_DIR)"
    else
      log "not running (state directory $STATE_DIR)"
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 up|down|env|status|restart postgresql|mariadb|rabbitmq" >&2
    exit 2
    ;;
esac
