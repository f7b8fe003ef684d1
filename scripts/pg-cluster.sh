#!/usr/bin/env bash
# A three-node PostgreSQL 15 cluster under a cluster manager (Patroni on a one-member etcd) on
# loopback, for the cluster test: start | leader | switchover | stop-leader-manager |
# kill-primary | stop, each on the folder given after it.
#
#   start DIR       makes DIR (which must not hold a cluster yet): etcd, then three nodes n1..n3,
#                   each PostgreSQL with its Patroni, in synchronous mode (a commit the primary
#                   reports is on the synchronous standby), the database "alarms" made on the
#                   leader. Settles (below), then prints "export FMDB_CLUSTER_HOSTS=127.0.0.1,127.0.0.1,127.0.0.1"
#                   and "export FMDB_CLUSTER_PORTS=p1,p2,p3".
#   settle DIR      waits, at most 60 s, until a leader runs and every running member follows it
#                   on its timeline, one as the synchronous standby (the cluster manager may
#                   refuse to elect anyone when the leader goes before the members have followed
#                   the last change).
#   leader DIR      prints the name of the node that leads (n1, n2 or n3).
#   switchover DIR  hands the leadership to a synchronous standby (patronictl switchover) and
#                   settles.
#   stop-leader-manager DIR   stops the leader's Patroni (SIGTERM; it stops its PostgreSQL and
#                   gives up the leadership) and waits until it has ended.
#   kill-primary DIR          kill -9 of the leader's postmaster.
# Each of the three returns once its change has happened (not once a new primary runs).
#   stop DIR        stops every process of the cluster and removes DIR.
#
# The watchdog is off: no softdog can be loaded in a container; the cluster manager's
# documentation requires one in production (docs/running-on-a-cluster.md). As root everything
# runs as the unprivileged user "fmdbpg" (made when missing), as scripts/pg.sh does; everything
# trusts connections from loopback only (test data, listening nowhere else).
set -euo pipefail

script="pg-cluster.sh"
# shellcheck source=scripts/pg-common.sh
source "$(dirname "$0")/pg-common.sh"

psql_at() {
    "$bin/psql" -X -q -A -t -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$1" -U "$superuser" -d postgres \
        -c "$2"
}

# Runs a command in place as the server's user (no process in between, so $! is its own id).
exec_as_server_user() {
    if [ "$(id -u)" -eq 0 ]; then
        exec setpriv --reuid "$os_user" --regid "$(id -g "$os_user")" --init-groups -- "$@"
    else
        exec "$@"
    fi
}

# Sets the variable named $1 to a free port not handed out before by this run (nothing listens
# on the ports picked until the processes start).
taken_ports=" "
unused_port() {
    local port
    port="$(free_port)"
    while [[ "$taken_ports" == *" $port "* ]]; do port="$(free_port)"; done
    taken_ports+="$port "
    printf -v "$1" '%s' "$port"
}

# Whether the node's REST API answers 200 to GET /primary (it leads).
is_primary() {
    local api="$1" status
    (
        exec 3<>"/dev/tcp/127.0.0.1/$api" || exit 1
        printf 'GET /primary HTTP/1.0\r\n\r\n' >&3
        read -r _ status _ <&3
        [ "$status" = "200" ]
    ) 2>/dev/null
}

ctl() {
    patronictl -c "$1/n1.yml" "${@:2}"
}

# The node that leads, from the cluster manager's REST API of each node.
leader() {
    local dir="$1" n
    for n in 1 2 3; do
        if [ -f "$dir/n$n.api" ] && is_primary "$(cat "$dir/n$n.api")"; then
            echo "n$n"
            return 0
        fi
    done
    return 1
}

start() {
    local dir="$1"
    [ ! -e "$dir/n1.yml" ] || die "$dir already holds a cluster"
    command -v patroni >/dev/null && command -v etcd >/dev/null ||
        die "no patroni or etcd (run scripts/setup.sh)"
    prepare_server_user
    mkdir -p "$dir"
    chmod 0755 "$dir"
    local client_port peer_port
    unused_port client_port
    unused_port peer_port
    if [ "$(id -u)" -eq 0 ]; then chown "$os_user" "$dir"; fi
    (exec_as_server_user etcd --name e1 --data-dir "$dir/etcd" \
        --listen-client-urls "http://127.0.0.1:$client_port" \
        --advertise-client-urls "http://127.0.0.1:$client_port" \
        --listen-peer-urls "http://127.0.0.1:$peer_port" \
        --initial-advertise-peer-urls "http://127.0.0.1:$peer_port" \
        --initial-cluster "e1=http://127.0.0.1:$peer_port") >"$dir/etcd.log" 2>&1 &
    echo $! >"$dir/etcd.pid"
    local n ports=() pg api
    for n in 1 2 3; do
        unused_port pg
        unused_port api
        ports+=("$pg")
        echo "$pg" >"$dir/n$n.port"
        echo "$api" >"$dir/n$n.api"
        cat >"$dir/n$n.yml" <<YML
scope: fmdbcluster
name: n$n
restapi:
  listen: 127.0.0.1:$api
  connect_address: 127.0.0.1:$api
etcd3:
  hosts: 127.0.0.1:$client_port
bootstrap:
  dcs:
    ttl: 10
    loop_wait: 1
    retry_timeout: 4
    synchronous_mode: true
    postgresql:
      use_pg_rewind: true
      parameters:
        fsync: 'off'
        max_connections: 200
        wal_log_hints: 'on'
  initdb:
  - encoding: UTF8
  - locale: C
  pg_hba:
  - local all all trust
  - host all all 127.0.0.1/32 trust
  - host replication all 127.0.0.1/32 trust
postgresql:
  listen: 127.0.0.1:$pg
  connect_address: 127.0.0.1:$pg
  data_dir: $dir/n$n/data
  pgpass: $dir/n$n.pgpass
  bin_dir: $bin
  authentication:
    superuser: {username: $superuser, password: unused}
    replication: {username: $superuser, password: unused}
    rewind: {username: $superuser, password: unused}
  parameters:
    unix_socket_directories: '$dir'
watchdog:
  mode: off
YML
        if [ "$(id -u)" -eq 0 ]; then chown "$os_user" "$dir/n$n.yml"; fi
        (exec_as_server_user patroni "$dir/n$n.yml") >"$dir/n$n.log" 2>&1 &
        echo $! >"$dir/n$n.pid"
    done
    settle "$dir"
    local lead
    lead="$(leader "$dir")" || die "no leader"
    psql_at "$(cat "$dir/$lead.port")" "CREATE DATABASE alarms" >/dev/null ||
        die "cannot create alarms"
    echo "export FMDB_CLUSTER_HOSTS=127.0.0.1,127.0.0.1,127.0.0.1"
    echo "export FMDB_CLUSTER_PORTS=${ports[0]},${ports[1]},${ports[2]}"
}

# Waits, at most 60 s, until a leader runs and every running member follows it on its timeline,
# one of them as the synchronous standby.
settle() {
    local dir="$1" waited=0
    until patronictl -c "$dir/n1.yml" list -f json 2>/dev/null | python3 -c '
import json, sys
members = json.load(sys.stdin)
leaders = [m for m in members if m["Role"] == "Leader" and m["State"] == "running"]
others = [m for m in members if m["Role"] != "Leader" and m["State"] in ("running", "streaming")]
sys.exit(0 if len(leaders) == 1 and others
         and all(m.get("TL") == leaders[0].get("TL") for m in others)
         and any(m["Role"] == "Sync Standby" for m in others) else 1)'; do
        waited=$((waited + 1))
        [ "$waited" -le 300 ] || die "the cluster did not settle (logs in $dir)"
        sleep 0.2
    done
}

switchover() {
    local dir="$1" lead
    lead="$(leader "$dir")" || die "no leader"
    ctl "$dir" switchover --leader "$lead" --force >/dev/null
    settle "$dir"
}

# Whether process pid has ended (a zombie that nobody reaps counts as ended).
ended() {
    local state
    state="$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" || return 0
    [ -z "$state" ] || [ "$state" = "Z" ]
}

# Waits, at most 60 s, until process pid has ended.
wait_ended() {
    local waited=0
    until ended "$1"; do
        waited=$((waited + 1))
        [ "$waited" -le 600 ] || die "process $1 did not end"
        sleep 0.1
    done
}

stop_leader_manager() {
    local dir="$1" lead pid
    lead="$(leader "$dir")" || die "no leader"
    pid="$(cat "$dir/$lead.pid")"
    kill -TERM "$pid"
    wait_ended "$pid"
}

kill_primary() {
    local dir="$1" lead pid
    lead="$(leader "$dir")" || die "no leader"
    pid="$(head -n 1 "$dir/$lead/data/postmaster.pid")"
    kill -9 "$pid"
    wait_ended "$pid"
}

stop() {
    local dir="$1" n pid
    for n in 1 2 3; do
        if [ -f "$dir/n$n.pid" ]; then
            pid="$(cat "$dir/n$n.pid")"
            kill -9 "$pid" 2>/dev/null || true
        fi
        if [ -f "$dir/n$n/data/postmaster.pid" ]; then
            as_server_user "$bin/pg_ctl" -D "$dir/n$n/data" -m immediate -w stop >/dev/null 2>&1 ||
                true
        fi
    done
    if [ -f "$dir/etcd.pid" ]; then
        kill -9 "$(cat "$dir/etcd.pid")" 2>/dev/null || true
    fi
    rm -rf "$dir"
}

usage="usage: pg-cluster.sh start|settle|leader|switchover|stop-leader-manager|kill-primary|stop DIR"
[ $# -eq 2 ] && [ -n "$2" ] || die "$usage"
case "$1" in
    settle) settle "$2" ;;
    start) start "$2" ;;
    leader) leader "$2" ;;
    switchover) switchover "$2" ;;
    stop-leader-manager) stop_leader_manager "$2" ;;
    kill-primary) kill_primary "$2" ;;
    stop) stop "$2" ;;
    *) die "$usage" ;;
esac
