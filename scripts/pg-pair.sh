#!/usr/bin/env bash
# A PostgreSQL 15 primary and its synchronous streaming-replication standby on loopback, for the
# failover test: start | crash-primary | promote | stop, each on the folder given after it.
#
#   start DIR       makes DIR (which must not hold a pair yet), a primary in DIR/primary with the
#                   database "alarms", and a standby in DIR/standby copied from it with
#                   pg_basebackup; the primary waits for the standby at every commit
#                   (synchronous_standby_names), so a commit that the primary reports is on the
#                   standby too. Waits, at most 30 s, until the standby streams synchronously,
#                   then prints "export FMDB_PAIR_PRIMARY_PORT=..." and "export
#                   FMDB_PAIR_STANDBY_PORT=...".
#   crash-primary DIR   stops the primary hard (pg_ctl stop -m immediate), as a crash would.
#   promote DIR     makes the standby the primary (pg_ctl promote, waiting for the end).
#   stop DIR        stops both servers and removes DIR; nothing to do when there is no pair.
#
# As root the servers run as the unprivileged user "fmdbpg" (made when missing), as scripts/pg.sh
# does. Both trust connections from loopback only (test data, listening nowhere else); the
# superuser is "fmdb".
set -euo pipefail

script="pg-pair.sh"
# shellcheck source=scripts/pg-common.sh
source "$(dirname "$0")/pg-common.sh"

psql_at() {
    "$bin/psql" -X -q -A -t -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$1" -U "$superuser" -d postgres \
        -c "$2"
}

start() {
    local dir="$1"
    [ ! -e "$dir/primary" ] || die "$dir already holds a pair"
    prepare_server_user
    mkdir -p "$dir"
    chmod 0755 "$dir"
    if [ "$(id -u)" -eq 0 ]; then
        chown "$os_user" "$dir"
    fi
    local primary_port standby_port
    primary_port="$(free_port)"
    standby_port="$(free_port)"
    while [ "$standby_port" = "$primary_port" ]; do standby_port="$(free_port)"; done

    as_server_user "$bin/initdb" -D "$dir/primary" -U "$superuser" -A trust -E UTF8 --locale=C \
        >"$dir/initdb.log" 2>&1 || {
        cat "$dir/initdb.log" >&2
        die "initdb failed"
    }
    as_server_user tee -a "$dir/primary/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
port = $primary_port
unix_socket_directories = '$dir'
max_connections = 200
wal_level = replica
max_wal_senders = 4
synchronous_commit = on
fsync = off
CONF
    as_server_user tee "$dir/primary/pg_hba.conf" >/dev/null <<HBA
local all all trust
host all all 127.0.0.1/32 trust
host replication all 127.0.0.1/32 trust
HBA
    as_server_user "$bin/pg_ctl" -D "$dir/primary" -l "$dir/primary.log" -w -t 30 start \
        >/dev/null 2>&1 || {
        cat "$dir/primary.log" >&2
        die "the primary did not start"
    }
    # The database is made before the primary waits for a standby.
    psql_at "$primary_port" "CREATE DATABASE alarms" >/dev/null || die "cannot create alarms"

    as_server_user "$bin/pg_basebackup" -h 127.0.0.1 -p "$primary_port" -U "$superuser" \
        -D "$dir/standby" -X stream -R --checkpoint=fast >"$dir/basebackup.log" 2>&1 || {
        cat "$dir/basebackup.log" >&2
        die "pg_basebackup failed"
    }
    # The copy took the primary's settings: its own port, its name as the primary knows it, and
    # no synchronous standby of its own (after promotion no commit waits for anyone).
    as_server_user tee -a "$dir/standby/postgresql.auto.conf" >/dev/null <<CONF
port = $standby_port
primary_conninfo = 'host=127.0.0.1 port=$primary_port user=$superuser application_name=standby1'
synchronous_standby_names = ''
CONF
    as_server_user "$bin/pg_ctl" -D "$dir/standby" -l "$dir/standby.log" -w -t 30 start \
        >/dev/null 2>&1 || {
        cat "$dir/standby.log" >&2
        die "the standby did not start"
    }
    psql_at "$primary_port" "ALTER SYSTEM SET synchronous_standby_names = 'standby1'" \
        >/dev/null || die "cannot name the synchronous standby"
    psql_at "$primary_port" "SELECT pg_reload_conf()" >/dev/null
    local waited=0
    until [ "$(psql_at "$primary_port" \
        "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'")" = "1" ]; do
        waited=$((waited + 1))
        [ "$waited" -le 150 ] || die "the standby does not stream synchronously"
        sleep 0.2
    done
    echo "export FMDB_PAIR_PRIMARY_PORT=$primary_port"
    echo "export FMDB_PAIR_STANDBY_PORT=$standby_port"
}

crash_primary() {
    as_server_user "$bin/pg_ctl" -D "$1/primary" -m immediate -w stop >/dev/null
}

promote() {
    as_server_user "$bin/pg_ctl" -D "$1/standby" -w -t 30 promote >/dev/null
}

stop() {
    local dir="$1" node
    for node in primary standby; do
        if [ -f "$dir/$node/postmaster.pid" ]; then
            as_server_user "$bin/pg_ctl" -D "$dir/$node" -m immediate -w stop >/dev/null 2>&1 || true
        fi
    done
    rm -rf "$dir"
}

[ $# -eq 2 ] && [ -n "$2" ] || die "usage: pg-pair.sh start|crash-primary|promote|stop DIR"
case "$1" in
    start) start "$2" ;;
    crash-primary) crash_primary "$2" ;;
    promote) promote "$2" ;;
    stop) stop "$2" ;;
    *) die "usage: pg-pair.sh start|crash-primary|promote|stop DIR" ;;
esac
