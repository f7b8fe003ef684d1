#!/usr/bin/env bash
# A throw-away PostgreSQL 15 server that speaks TLS only, for the TLS tests and benchmarks:
# start | restart | certificate | stop, each on the folder given after it.
#
#   start DIR       makes in DIR/certs, with openssl, a throw-away CA and a second CA that signed
#                   nothing the server shows, a server certificate for "localhost" only (no IP
#                   address in it), the same one expired, a client certificate for the role
#                   fmdb_tls_cert, and two revocation lists of the CA: one empty, one revoking the
#                   server's certificate. Then a server in DIR/data on 127.0.0.1 on a free port
#                   with ssl on and, in pg_hba.conf, hostssl lines: fmdb_tls_cert logs in by
#                   its certificate (cert), fmdb_tls_pw by its password (scram-sha-256), the
#                   superuser fmdb is trusted; a connection without TLS is refused, but for the
#                   role fmdb_plain (the plain side of bench/postgresql_tls_bench on the same
#                   server). The database "alarms" is made. A server that a killed run left in
#                   DIR is stopped first. Prints, and writes to DIR/env, "export NAME=value"
#                   lines: FMDB_TLS_PORT, FMDB_TLS_CERTS (the folder of the files above) and
#                   FMDB_TLS_PASSWORD.
#   restart DIR     stops the server (fast) and starts it again on the same port.
#   certificate DIR valid|expired   has the server show that certificate, by a restart.
#   stop DIR        stops the server and removes DIR; nothing to do when there is none. A folder
#                   that start did not make is never removed.
#
# As root the server runs as the unprivileged user "fmdbpg" (made when missing), as
# scripts/pg.sh does; the client's files belong to the caller, each key readable by its owner
# only (libpq refuses others).
set -euo pipefail

script="pg-tls.sh"
# shellcheck source=scripts/pg-common.sh
source "$(dirname "$0")/pg-common.sh"

password="tls-pw-Vn41x"
marker=".made-by-pg-tls"
days=30

# openssl quietly; its output goes to DIR/openssl.log, shown when it fails.
ssl() {
    openssl "$@" >>"$log" 2>&1 || {
        cat "$log" >&2
        die "openssl $1 failed"
    }
}

# Signs DIR/certs/$1.csr with the CA's configuration; further arguments go to "openssl ca".
sign() {
    local name="$1"
    shift
    ssl ca -batch -config "$certs/ca.cnf" -in "$certs/$name.csr" -out "$certs/$name.crt" \
        -notext "$@"
}

make_certificates() {
    mkdir -p "$certs/ca.db"
    : >"$certs/ca.db/index.txt"
    echo 1000 >"$certs/ca.db/serial"
    echo 1000 >"$certs/ca.db/crlnumber"
    cat >"$certs/ca.cnf" <<CNF
[ca]
default_ca = test_ca
[test_ca]
dir = $certs
database = \$dir/ca.db/index.txt
serial = \$dir/ca.db/serial
crlnumber = \$dir/ca.db/crlnumber
new_certs_dir = \$dir/ca.db
certificate = \$dir/ca.crt
private_key = \$dir/ca.key
default_md = sha256
default_days = $days
default_crl_days = $days
policy = any
unique_subject = no
copy_extensions = copy
[any]
commonName = supplied
CNF
    ssl req -x509 -newkey rsa:2048 -nodes -keyout "$certs/ca.key" -out "$certs/ca.crt" \
        -days "$days" -subj "/CN=fmdb test CA"
    ssl req -x509 -newkey rsa:2048 -nodes -keyout "$certs/other-ca.key" \
        -out "$certs/other-ca.crt" -days "$days" -subj "/CN=fmdb other CA"
    ssl req -new -newkey rsa:2048 -nodes -keyout "$certs/server.key" -out "$certs/server.csr" \
        -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost"
    sign server
    cp "$certs/server.csr" "$certs/server-expired.csr"
    sign server-expired -startdate 20200101000000Z -enddate 20200102000000Z
    ssl req -new -newkey rsa:2048 -nodes -keyout "$certs/client.key" -out "$certs/client.csr" \
        -subj "/CN=fmdb_tls_cert"
    sign client
    ssl ca -batch -config "$certs/ca.cnf" -gencrl -out "$certs/crl-empty.pem"
    ssl ca -batch -config "$certs/ca.cnf" -revoke "$certs/server.crt"
    ssl ca -batch -config "$certs/ca.cnf" -gencrl -out "$certs/crl-revoked.pem"
    chmod 0600 "$certs"/*.key
}

# Puts the server's certificate ($1: valid or expired), its key and the CA into the data folder,
# owned by the server's user, the key readable by it only (the server refuses others).
install_server_files() {
    local cert="$certs/server.crt"
    [ "$1" = "expired" ] && cert="$certs/server-expired.crt"
    local owner=()
    [ "$(id -u)" -eq 0 ] && owner=(-o "$os_user")
    install "${owner[@]}" -m 0644 "$cert" "$dir/data/server.crt"
    install "${owner[@]}" -m 0600 "$certs/server.key" "$dir/data/server.key"
    install "${owner[@]}" -m 0644 "$certs/ca.crt" "$dir/data/ca.crt"
}

start_server() {
    as_server_user "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -o "-p $(cat "$dir/port")" \
        -w -t 30 start >/dev/null 2>&1
}

stop_server() {
    as_server_user "$bin/pg_ctl" -D "$dir/data" -m "$1" -w stop >/dev/null 2>&1
}

start() {
    stop
    [ ! -e "$dir" ] || die "$dir exists and was not made by $script"
    prepare_server_user
    command -v openssl >/dev/null || die "openssl is missing (run scripts/setup.sh)"
    mkdir -p "$dir"
    : >"$dir/$marker"
    chmod 0755 "$dir"
    if [ "$(id -u)" -eq 0 ]; then
        chown "$os_user" "$dir"
    fi
    mkdir -p "$certs"
    make_certificates

    as_server_user "$bin/initdb" -D "$dir/data" -U "$superuser" -A trust -E UTF8 --locale=C \
        >"$dir/initdb.log" 2>&1 || {
        cat "$dir/initdb.log" >&2
        die "initdb failed"
    }
    install_server_files valid
    as_server_user tee -a "$dir/data/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
max_connections = 100
fsync = off
synchronous_commit = off
full_page_writes = off
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
ssl_ca_file = 'ca.crt'
CONF
    as_server_user tee "$dir/data/pg_hba.conf" >/dev/null <<HBA
local all all trust
hostssl all fmdb_tls_cert 127.0.0.1/32 cert
hostssl all fmdb_tls_pw 127.0.0.1/32 scram-sha-256
hostssl all $superuser 127.0.0.1/32 trust
hostnossl all fmdb_plain 127.0.0.1/32 trust
HBA
    local attempt started=0
    for attempt in 1 2 3 4 5; do
        free_port >"$dir/port"
        if start_server; then
            started=1
            break
        fi
    done
    if [ "$started" -ne 1 ]; then
        cat "$dir/server.log" >&2 || true
        die "the server did not start"
    fi
    "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$(cat "$dir/port")" -U "$superuser" \
        -d postgres >/dev/null <<SQL || die "cannot make the roles and the database"
CREATE ROLE fmdb_tls_cert LOGIN SUPERUSER;
CREATE ROLE fmdb_tls_pw LOGIN SUPERUSER PASSWORD '$password';
CREATE ROLE fmdb_plain LOGIN SUPERUSER;
CREATE DATABASE alarms;
SQL
    {
        echo "export FMDB_TLS_PORT=$(cat "$dir/port")"
        echo "export FMDB_TLS_CERTS=$certs"
        echo "export FMDB_TLS_PASSWORD=$password"
    } >"$dir/env"
    cat "$dir/env"
}

# Only a folder that start made (it holds the marker) is removed.
stop() {
    [ -f "$dir/$marker" ] || return 0
    if [ -f "$dir/data/postmaster.pid" ]; then
        stop_server immediate || true
    fi
    rm -rf "$dir"
}

usage="usage: pg-tls.sh start|restart|stop DIR, or pg-tls.sh certificate DIR valid|expired"
[ $# -ge 2 ] || die "$usage"
command="$1"
dir="${2%/}"
[ -n "$dir" ] && [ "$dir" != "/" ] || die "no folder given"
certs="$dir/certs"
log="$dir/openssl.log"
case "$command" in
    start) start ;;
    stop) stop ;;
    restart)
        stop_server fast || die "the server did not stop"
        start_server || die "the server did not start again"
        ;;
    certificate)
        [ $# -eq 3 ] && { [ "$3" = "valid" ] || [ "$3" = "expired" ]; } ||
            die "$usage"
        stop_server fast || die "the server did not stop"
        install_server_files "$3"
        start_server || die "the server did not start again"
        ;;
    *) die "$usage" ;;
esac
