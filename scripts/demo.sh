#!/usr/bin/env bash
# Serves examples/demo in development mode on port 8080 against a local
# PostgreSQL and RabbitMQ broker that this script starts (data under
# /tmp/quillmar-demo) and seeds, with the note-created queue consumer beside it.
# Installs what is missing and builds first. Stop with Ctrl-C.
#
#   QUILLMAR_DEMO_PORT   HTTP port (default 8080)
#   QUILLMAR_DEMO_DIR    PostgreSQL state directory (default /tmp/quillmar-demo)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

readonly port=${QUILLMAR_DEMO_PORT:-8080}
readonly state=${QUILLMAR_DEMO_DIR:-/tmp/quillmar-demo}
readonly pg_port=55433
readonly pg_bin=/usr/lib/postgresql/15/bin
readonly project=examples/demo
# The broker's ports and node, away from the test servers' (scripts/services.sh).
readonly amqp_port=55674
readonly epmd_port=55370
readonly rabbit_dir=$state/rabbitmq
readonly rabbit_node=quillmar-demo@localhost

log() { printf 'demo: %s\n' "$*" >&2; }

if [[ $(id -u) -ne 0 ]]; then
  log "run as root (or with sudo): PostgreSQL is started as the postgres user"
  exit 1
fi

scripts/install-deps.sh
log "installing the admin panel's browser libraries (front, from its lock file)"
(cd front && npm ci --no-audit --no-fund --loglevel=error)
log "building"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target quillmar

as_postgres() { runuser -u postgres -- "$@"; }

# A fresh password per state directory: never a built-in one.
mkdir -p "$state"
chown postgres: "$state"
if [[ ! -s $state/password ]]; then
  head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$state/password"
  chmod 600 "$state/password"
fi
password=$(cat "$state/password")

if [[ ! -f $state/data/PG_VERSION ]]; then
  log "creating the demo database cluster in $state/data"
  as_postgres "$pg_bin/initdb" -D "$state/data" -U postgres --auth-local=peer --auth-host=scram-sha-256 >/dev/null
fi
if ! as_postgres "$pg_bin/pg_ctl" -D "$state/data" status >/dev/null 2>&1; then
  log "starting PostgreSQL on 127.0.0.1:$pg_port"
  as_postgres "$pg_bin/pg_ctl" -D "$state/data" -l "$state/postgresql.log" -w -t 60 \
    -o "-p $pg_port -k $state -c listen_addresses=127.0.0.1" start >/dev/null
fi
stop_pg() { as_postgres "$pg_bin/pg_ctl" -D "$state/data" -m fast stop >/dev/null 2>&1 || true; }

# ---- RabbitMQ, started as scripts/services.sh starts the test broker ----

rabbit_env=(
  HOME="$rabbit_dir/home"
  RABBITMQ_NODENAME="$rabbit_node"
  RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
  RABBITMQ_NODE_PORT="$amqp_port"
  RABBITMQ_DIST_PORT=55675
  RABBITMQ_CTL_DIST_PORT_MIN=55690
  RABBITMQ_CTL_DIST_PORT_MAX=55699
  ERL_EPMD_PORT="$epmd_port"
  ERL_EPMD_ADDRESS=127.0.0.1
  RABBITMQ_CONF_ENV_FILE="$rabbit_dir/rabbitmq-env.conf"
  RABBITMQ_CONFIG_FILE="$rabbit_dir/rabbitmq.conf"
  RABBITMQ_ENABLED_PLUGINS_FILE="$rabbit_dir/enabled_plugins"
  RABBITMQ_MNESIA_BASE="$rabbit_dir/mnesia"
  RABBITMQ_LOG_BASE="$rabbit_dir/log"
  RABBITMQ_PID_FILE="$rabbit_dir/run/rabbitmq.pid"
  RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
)
as_rabbit() {
  (cd "$rabbit_dir" && exec setpriv --reuid=rabbitmq --regid=rabbitmq --init-groups -- env "${rabbit_env[@]}" "$@")
}
rabbitmqctl() { as_rabbit timeout 60 /usr/lib/rabbitmq/bin/rabbitmqctl -q -n "$rabbit_node" "$@"; }
port_open() { timeout 2 bash -c ">/dev/tcp/127.0.0.1/$1" 2>/dev/null; }
started_rabbit=0
stop_rabbit() {
  ((started_rabbit)) || return 0
  rabbitmqctl stop >/dev/null 2>&1 || true
  if [[ -s $rabbit_dir/run/epmd.pid ]]; then kill "$(cat "$rabbit_dir/run/epmd.pid")" 2>/dev/null || true; fi
}
consumer_pid=""
stop_all() {
  if [[ -n $consumer_pid ]]; then
    kill -TERM "$consumer_pid" 2>/dev/null || true
    wait "$consumer_pid" 2>/dev/null || true
  fi
  stop_rabbit
  stop_pg
}
trap stop_all EXIT

if [[ ! -s $state/rabbitmq.password ]]; then
  head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$state/rabbitmq.password"
  chmod 600 "$state/rabbitmq.password"
fi
mq_password=$(cat "$state/rabbitmq.password")
if ! port_open "$amqp_port"; then
  log "starting RabbitMQ on 127.0.0.1:$amqp_port"
  install -d -o rabbitmq -g rabbitmq -m 0700 "$rabbit_dir" "$rabbit_dir/home" "$rabbit_dir/mnesia" \
    "$rabbit_dir/log" "$rabbit_dir/run"
  chmod 0755 "$rabbit_dir" "$rabbit_dir/log" "$rabbit_dir/run"
  # The cookie is the node's only credential between itself and rabbitmqctl.
  rm -f "$rabbit_dir/home/.erlang.cookie"
  (umask 077 && od -An -tx1 -N20 /dev/urandom | tr -d ' \n' | tr 'a-f0-9' 'A-P' >"$rabbit_dir/home/.erlang.cookie")
  chown rabbitmq:rabbitmq "$rabbit_dir/home/.erlang.cookie"
  chmod 0400 "$rabbit_dir/home/.erlang.cookie"
  : >"$rabbit_dir/rabbitmq-env.conf"
  echo '[].' >"$rabbit_dir/enabled_plugins"
  # Definitions loaded at boot take the default user's place, so they hold the
  # user (RabbitMQ's salted SHA-256 of the password), its rights and the queue.
  python3 -c '
import base64, hashlib, json, os, sys
salt = os.urandom(4)
hashed = base64.b64encode(salt + hashlib.sha256(salt + sys.argv[1].encode()).digest()).decode()
print(json.dumps({
    "users": [{"name": "quillmar_demo", "password_hash": hashed,
               "hashing_algorithm": "rabbit_password_hashing_sha256", "tags": ""}],
    "vhosts": [{"name": "/"}],
    "permissions": [{"user": "quillmar_demo", "vhost": "/", "configure": ".*", "write": ".*", "read": ".*"}],
    "queues": [{"name": "demo.note-created", "vhost": "/", "durable": True, "auto_delete": False,
                "arguments": {}}],
}))' "$mq_password" >"$rabbit_dir/definitions.json"
  printf 'load_definitions = %s\nloopback_users = none\n' "$rabbit_dir/definitions.json" >"$rabbit_dir/rabbitmq.conf"
  chmod 0600 "$rabbit_dir/definitions.json"
  chown rabbitmq:rabbitmq "$rabbit_dir/rabbitmq-env.conf" "$rabbit_dir/enabled_plugins" "$rabbit_dir/rabbitmq.conf" \
    "$rabbit_dir/definitions.json"
  started_rabbit=1
  (
    cd "$rabbit_dir"
    setsid setpriv --reuid=rabbitmq --regid=rabbitmq --init-groups -- \
      epmd -port "$epmd_port" -address 127.0.0.1 </dev/null >>"$rabbit_dir/log/epmd.log" 2>&1 &
    echo $! >"$rabbit_dir/run/epmd.pid"
  )
  as_rabbit /usr/lib/rabbitmq/bin/rabbitmq-server -detached </dev/null >>"$rabbit_dir/log/startup.log" 2>&1
  deadline=$((SECONDS + 120))
  until rabbitmqctl await_startup >/dev/null 2>&1; do
    ((SECONDS < deadline)) || { log "RabbitMQ did not start; see $rabbit_dir/log"; exit 1; }
    sleep 0.5
  done
fi
# The connection file names no password; the environment override supplies it.
export DEMO_MQ_URI="amqp://quillmar_demo:$mq_password@127.0.0.1:$amqp_port/%2f"

psql_admin() { as_postgres psql -h "$state" -p "$pg_port" -U postgres -v ON_ERROR_STOP=1 -q "$@"; }
psql_admin -d postgres <<SQL
DO \$\$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'quillmar_demo') THEN
    CREATE ROLE quillmar_demo LOGIN;
  END IF;
END \$\$;
ALTER ROLE quillmar_demo PASSWORD '$password';
SQL
if [[ -z $(psql_admin -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname = 'quillmar_demo'") ]]; then
  psql_admin -d postgres -c "CREATE DATABASE quillmar_demo OWNER quillmar_demo"
fi
PGPASSWORD=$password psql -h 127.0.0.1 -p "$pg_port" -U quillmar_demo -d quillmar_demo -v ON_ERROR_STOP=1 -q \
  -f "$project/sql/schema.sql"

# Two demo users with generated passwords (kept beside the database password):
# "reader" and "editor", who alone may delete and import notes.
for who in reader editor; do
  if [[ ! -s $state/$who.password ]]; then
    head -c 12 /dev/urandom | base64 | tr -d '/+=' >"$state/$who.password"
    chmod 600 "$state/$who.password"
  fi
done
PGPASSWORD=$password psql -h 127.0.0.1 -p "$pg_port" -U quillmar_demo -d quillmar_demo -v ON_ERROR_STOP=1 -q \
  -v reader="$(cat "$state/reader.password")" -v editor="$(cat "$state/editor.password")" <<'SQL'
INSERT INTO users (username, password_hash, roles) VALUES
  ('reader', crypt(:'reader', gen_salt('bf')), '{}'),
  ('editor', crypt(:'editor', gen_salt('bf')), '{editor}')
ON CONFLICT (username) DO UPDATE SET password_hash = EXCLUDED.password_hash, roles = EXCLUDED.roles;
SQL

# The connection file names no password; the environment override supplies it.
export DEMO_DB_DNS="postgres://quillmar_demo:$password@127.0.0.1:$pg_port/quillmar_demo?sslmode=disable"

cat >&2 <<EOF2

quillmar demo on http://localhost:$port  (Ctrl-C to stop)

Admin panel: open http://localhost:$port/ and log in as "editor" with the password
in $state/editor.password ("reader" may not delete notes).

  curl -s 'http://localhost:$port/api/notes?search=o&limit=2&page=1'
  curl -s http://localhost:$port/api/notes/1
  curl -s -X POST -H 'Content-Type: application/json' -d '{"title":"Hello","body":"from curl"}' http://localhost:$port/api/notes
  curl -s -X PUT -H 'Content-Type: application/json' -d '{"title":"Renamed"}' http://localhost:$port/api/notes/1

Users "reader" and "editor"; their passwords are in $state/<user>.password.
Log in, then send the token as a bearer token:

  token=\$(curl -s -X POST -H 'Content-Type: application/json' \\
    -d "{\\"username\\":\\"editor\\",\\"password\\":\\"\$(cat $state/editor.password)\\"}" \\
    http://localhost:$port/api/login | sed 's/.*"token":"\\([0-9a-f]*\\)".*/\\1/')
  curl -s -H "Authorization: Bearer \$token" http://localhost:$port/api/me
  curl -s -X POST -H "Authorization: Bearer \$token" -H 'Content-Type: application/json' \\
    -d '{"notes":[{"title":"One"},{"title":"Two","body":"imported"}]}' http://localhost:$port/api/notes/import
  curl -s -X DELETE -H "Authorization: Bearer \$token" http://localhost:$port/api/notes/3
  curl -s -X POST -H "Authorization: Bearer \$token" http://localhost:$port/api/logout
  curl -s -i -X OPTIONS -H 'Origin: http://example.com' http://localhost:$port/api/notes

EOF2
# The note-created consumer writes an audit row for every note the endpoint adds.
build/quillmar --path "$project" --queue=note-created queue-dev >"$state/consumer.log" 2>&1 &
consumer_pid=$!
log "note-created consumer running, its output in $state/consumer.log"
build/quillmar --port "$port" --path "$project" dev
