#!/usr/bin/env bash
# A throw-away connection pooler (pgbouncer) on loopback in front of a PostgreSQL server, for the
# pooler tests and benchmarks: start | stop, each on the folder given after it.
#
#   start DIR MODE SERVER_PORT   makes DIR (which must not hold a pooler yet) and starts pgbouncer
#                   in it on a free port of 127.0.0.1 in pool mode MODE (session or transaction),
#                   passing every database and user to the server on 127.0.0.1:SERVER_PORT
#                   without a password (the test server trusts loopback). Default settings but
#                   the pool sizes: in transaction mode few server sessions (3 a database and
#                   user), so that clients share them as a busy site's do; in session mode enough
#                   for every client. Waits, at most 30 s, until it accepts connections, then
#                   prints "export FMDB_POOLER_PORT=...".
#   stop DIR        stops the pooler (which closes its server sessions) and removes DIR; nothing
#                   to do when none runs there.
#
# As root the pooler runs as the unprivileged user "fmdbpg" (made when missing), as scripts/pg.sh
# does (pgbouncer refuses root too).
set -euo pipefail

script="pgbouncer.sh"
# shellcheck source=scripts/pg-common.sh
source "$(dirname "$0")/pg-common.sh"

pooler="${FMDB_PGBOUNCER:-/usr/sbin/pgbouncer}"

start() {
    local dir="$1" mode="$2" server_port="$3"
    case "$mode" in
        session) pool_size=200 ;;
        transaction) pool_size=3 ;;
        *) die "MODE must be session or transaction" ;;
    esac
    [[ "$server_port" =~ ^[0-9]+$ ]] || die "SERVER_PORT must be a port number"
    [ -x "$pooler" ] || die "no pgbouncer at $pooler (run scripts/setup.sh)"
    [ ! -e "$dir/pgbouncer.ini" ] || die "$dir already holds a pooler"
    prepare_server_user
    mkdir -p "$dir"
    chmod 0755 "$dir"
    local port
    port="$(free_port)"
    # Trust still looks the user up in the file: the roles the tests and benchmarks connect as.
    printf '"%s" ""\n' fmdb fm user other entry >"$dir/users.txt"
    cat >"$dir/pgbouncer.ini" <<INI
[databases]
* = host=127.0.0.1 port=$server_port

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = trust
auth_file = $dir/users.txt
pool_mode = $mode
default_pool_size = $pool_size
max_client_conn = 1000
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
INI
    if [ "$(id -u)" -eq 0 ]; then
        chown -R "$os_user" "$dir"
    fi
    as_server_user "$pooler" -d -q "$dir/pgbouncer.ini" || {
        cat "$dir/pgbouncer.log" >&2 2>/dev/null || true
        die "pgbouncer did not start"
    }
    local waited=0
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
        waited=$((waited + 1))
        if [ "$waited" -gt 150 ]; then
            cat "$dir/pgbouncer.log" >&2 2>/dev/null || true
            die "pgbouncer does not accept connections"
        fi
        sleep 0.2
    done
    echo "export FMDB_POOLER_PORT=$port"
}

stop() {
    local dir="$1" pid waited=0
    if [ -f "$dir/pgbouncer.pid" ]; then
        pid="$(cat "$dir/pgbouncer.pid")"
        if [[ "$pid" =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null; then
            while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 100 ]; do
                sleep 0.1
                waited=$((waited + 1))
            done
            kill -9 "$pid" 2>/dev/null || true
        fi
    fi
    rm -rf "$dir"
}

case "${1:-}" in
    start) [ $# -eq 4 ] || die "usage: pgbouncer.sh start DIR MODE SERVER_PORT"; start "$2" "$3" "$4" ;;
    stop) [ $# -eq 2 ] || die "usage: pgbouncer.sh stop DIR"; stop "$2" ;;
    *) die "usage: pgbouncer.sh start DIR MODE SERVER_PORT | stop DIR" ;;
esac
