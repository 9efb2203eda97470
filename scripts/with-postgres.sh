#!/usr/bin/env bash
# Runs a command beside a throw-away PostgreSQL server.
#
#   scripts/with-postgres.sh <command> [arguments...]
#
# A fresh server is made in a new temporary folder, listens on 127.0.0.1 only
# (port 55432, or the next free one), and is stopped and removed when the
# command ends, also when it fails or is interrupted. The command sees:
#
#   KORVANE_PG_DRIVER  ODBC driver name ("PostgreSQL Unicode")
#   KORVANE_PG_SERVER  127.0.0.1
#   KORVANE_PG_PORT    the port
#   KORVANE_PG_DB      korvane_test
#   KORVANE_PG_USER    postgres
#   KORVANE_PG_PASS    a random password (the server asks for it)
#   KORVANE_PG_LOG     the server's log file (what a test turns on, such as
#                      log_statement for a database of its own, shows there)
#
# and the server's own client programs (psql, ...) first on its PATH: they
# start at once, without the version wrapper of Debian's /usr/bin/psql, which
# tests call many times.
#
# The exit status is the command's. PostgreSQL refuses to run as root, so
# under root the server runs as the user postgres.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 <command> [arguments...]" >&2
  exit 2
fi

pg_bin=""
for d in /usr/lib/postgresql/*/bin; do
  [[ -x "$d/initdb" ]] && pg_bin="$d"
done
if [[ -z "$pg_bin" ]]; then
  echo "with-postgres: no PostgreSQL server found under /usr/lib/postgresql" >&2
  exit 1
fi

as_server_user=()
if [[ "$(id -u)" == 0 ]]; then
  as_server_user=(runuser -u postgres --)
fi

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
port=55432
while port_in_use "$port"; do
  port=$((port + 1))
  if ((port > 55532)); then
    echo "with-postgres: no free port between 55432 and 55532" >&2
    exit 1
  fi
done

dir="$(mktemp -d /tmp/korvane-pg.XXXXXX)"
chmod 755 "$dir"
if ((${#as_server_user[@]})); then
  chown postgres:postgres "$dir"
fi

started=0
cleanup() {
  if ((started)); then
    "${as_server_user[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
printf '%s\n' "$password" >"$dir/pwfile"
if ((${#as_server_user[@]})); then
  chown postgres:postgres "$dir/pwfile"
fi
chmod 600 "$dir/pwfile"

"${as_server_user[@]}" "$pg_bin/initdb" -D "$dir/data" -U postgres -A scram-sha-256 \
  --pwfile="$dir/pwfile" -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  exit 1
}
rm -f "$dir/pwfile"

started=1
# Another run may take the port between the look above and the server's
# start: the server then tries the next free port.
until "${as_server_user[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
  -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null 2>&1; do
  if ! grep -q "Address already in use" "$dir/server.log" || ((port >= 55532)); then
    cat "$dir/server.log" >&2
    exit 1
  fi
  port=$((port + 1))
  while port_in_use "$port" && ((port < 55532)); do
    port=$((port + 1))
  done
  : >"$dir/server.log"
done

PGPASSWORD="$password" "$pg_bin/createdb" -h 127.0.0.1 -p "$port" -U postgres korvane_test

export KORVANE_PG_DRIVER="PostgreSQL Unicode"
export KORVANE_PG_SERVER=127.0.0.1
export KORVANE_PG_PORT="$port"
export KORVANE_PG_DB=korvane_test
export KORVANE_PG_USER=postgres
export KORVANE_PG_PASS="$password"
export KORVANE_PG_LOG="$dir/server.log"
export PATH="$pg_bin:$PATH"

status=0
"$@" || status=$?
exit "$status"
