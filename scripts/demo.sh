#!/usr/bin/env bash
# Serves examples/demo in development mode on port 8080 against a local
# PostgreSQL that this script starts (data under /tmp/quillmar-demo) and seeds.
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

log() { printf 'demo: %s\n' "$*" >&2; }

if [[ $(id -u) -ne 0 ]]; then
  log "run as root (or with sudo): PostgreSQL is started as the postgres user"
  exit 1
fi

scripts/install-deps.sh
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
trap stop_pg EXIT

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
build/quillmar --port "$port" --path "$project" dev
