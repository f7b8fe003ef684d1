#!/usr/bin/env bash
# A throw-away PostgreSQL 15 server for the tests and benchmarks: start | stop | env | status.
#
#   start   initialises a cluster in a new temporary folder, starts it on 127.0.0.1 on a free port
#           as an unprivileged user (the server refuses root; as root the user "fmdbpg" is made
#           when missing) and prints the settings as "export NAME=value" lines, like env.
#   stop    stops the server and removes its folder; nothing to do when none runs.
#   env     prints the settings of the running server: PGHOST, PGPORT, PGUSER (the cluster's
#           superuser), PGDATABASE and FMDB_TEST_PG_BIN. Fails when no server runs.
#   status  exit status 0 when the server runs.
#
# Where the state lives: $FMDB_PG_STATE (default build/pg.state in the repository), one file
# naming the server's folder, so each worktree has a server of its own. The cluster trusts
# connections from loopback (it holds only test data and listens nowhere else), with one
# exception used to check that passwords reach the server: the role fmdb_pwcheck must give its
# password (scram-sha-256), "pwcheck-7Hd2". The test roles and the template database of the tests
# are made at the start (prepare_test_objects). Durability is off (fsync, synchronous_commit): data lives as long
# as the run.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
state="${FMDB_PG_STATE:-$repo/build/pg.state}"
script="pg.sh"
# shellcheck source=scripts/pg-common.sh
source "$(dirname "$0")/pg-common.sh"

server_dir() {
    [ -f "$state" ] && cat "$state"
}

running() {
    local dir
    dir="$(server_dir)" || return 1
    [ -n "$dir" ] && [ -f "$dir/data/postmaster.pid" ] &&
        as_server_user "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1
}

print_env() {
    local dir port
    dir="$(server_dir)"
    port="$(cat "$dir/port")"
    echo "export PGHOST=127.0.0.1"
    echo "export PGPORT=$port"
    echo "export PGUSER=$superuser"
    echo "export PGDATABASE=postgres"
    echo "export FMDB_TEST_PG_BIN=$bin"
}

# The roles the tests connect as, and the template of each test's database: the schema
# fmdbtest_shim holds views of SQLite's catalog (sqlite_master, pragma_table_info,
# pragma_index_info, pragma_index_list) over the server's and SQLite's zeroblob and hex, so that
# the tests' direct queries read both engines alike. The library's own sessions never have that schema on their search path.
prepare_test_objects() {
    local port="$1"
    "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U "$superuser" -d postgres \
        >/dev/null <<'SQL'
CREATE ROLE fm LOGIN SUPERUSER;
CREATE ROLE "user" LOGIN SUPERUSER;
CREATE ROLE other LOGIN SUPERUSER;
CREATE ROLE entry LOGIN SUPERUSER;
CREATE ROLE fmdb_pwcheck LOGIN SUPERUSER PASSWORD 'pwcheck-7Hd2';
CREATE DATABASE fmdbtest_template TEMPLATE template0 ENCODING 'UTF8';
\c fmdbtest_template
CREATE SCHEMA fmdbtest_shim;
CREATE VIEW fmdbtest_shim.sqlite_master AS
SELECT CASE c.relkind WHEN 'i' THEN 'index' WHEN 'v' THEN 'view' ELSE 'table' END::text AS type,
       c.relname::text AS name, COALESCE(t.relname, c.relname)::text AS tbl_name,
       CASE c.relkind WHEN 'i' THEN pg_get_indexdef(c.oid) WHEN 'v' THEN pg_get_viewdef(c.oid)
       END AS sql
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_index x ON x.indexrelid = c.oid LEFT JOIN pg_class t ON t.oid = x.indrelid
WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p', 'v', 'i')
  AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = c.oid);
CREATE FUNCTION fmdbtest_shim.pragma_table_info(tbl text)
RETURNS TABLE(cid int, name text, type text, "notnull" int, dflt_value text, pk int)
LANGUAGE sql STABLE AS $$
SELECT (a.attnum - 1)::int, a.attname::text,
       upper(regexp_replace(regexp_replace(format_type(a.atttypid, a.atttypmod),
             '^character varying', 'varchar'), '^character', 'char')),
       a.attnotnull::int, pg_get_expr(d.adbin, d.adrelid),
       COALESCE(array_position(k.indkey::int2[], a.attnum) + 1, 0)::int
FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid
JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = 'public'
LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
LEFT JOIN pg_index k ON k.indrelid = c.oid AND k.indisprimary
WHERE c.relname = tbl AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum
$$;
CREATE FUNCTION fmdbtest_shim.pragma_index_info(idx text)
RETURNS TABLE(seqno int, cid int, name text) LANGUAGE sql STABLE AS $$
SELECT (k.ord - 1)::int, (k.attnum - 1)::int, a.attname::text
FROM pg_class i JOIN pg_namespace n ON n.oid = i.relnamespace AND n.nspname = 'public'
JOIN pg_index x ON x.indexrelid = i.oid
CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)
JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum
WHERE i.relname = idx ORDER BY k.ord
$$;
CREATE FUNCTION fmdbtest_shim.zeroblob(n integer) RETURNS bytea LANGUAGE sql IMMUTABLE AS
$$ SELECT decode(repeat('00', n), 'hex') $$;
CREATE FUNCTION fmdbtest_shim.hex(b bytea) RETURNS text LANGUAGE sql IMMUTABLE AS
$$ SELECT upper(encode(b, 'hex')) $$;
CREATE FUNCTION fmdbtest_shim.pragma_index_list(tbl text)
RETURNS TABLE(seq int, name text, "unique" int, origin text, partial int)
LANGUAGE sql STABLE AS $$
SELECT (row_number() OVER (ORDER BY i.relname) - 1)::int, i.relname::text, x.indisunique::int,
       'c'::text, (x.indpred IS NOT NULL)::int
FROM pg_class t JOIN pg_namespace n ON n.oid = t.relnamespace AND n.nspname = 'public'
JOIN pg_index x ON x.indrelid = t.oid JOIN pg_class i ON i.oid = x.indexrelid
WHERE t.relname = tbl
  AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.oid)
$$;
SQL
}

start() {
    if running; then
        print_env
        return 0
    fi
    stop  # the folder of a server that died without stop
    prepare_server_user
    mkdir -p "$(dirname "$state")"
    local dir
    dir="$(mktemp -d "${TMPDIR:-/tmp}/fmdb-pg.XXXXXX")"
    chmod 0755 "$dir"
    if [ "$(id -u)" -eq 0 ]; then
        chown "$os_user" "$dir"
    fi
    echo "$dir" >"$state"
    as_server_user "$bin/initdb" -D "$dir/data" -U "$superuser" -A trust -E UTF8 --locale=C \
        >"$dir/initdb.log" 2>&1 || {
        cat "$dir/initdb.log" >&2
        die "initdb failed"
    }
    as_server_user tee -a "$dir/data/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
max_connections = 400
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
    as_server_user tee "$dir/data/pg_hba.conf" >/dev/null <<EOF
local all all trust
host all fmdb_pwcheck 127.0.0.1/32 scram-sha-256
host all all 127.0.0.1/32 trust
EOF
    local attempt port
    for attempt in 1 2 3 4 5; do
        port="$(free_port)"
        echo "$port" >"$dir/port"
        if as_server_user "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -o "-p $port" -w \
            -t 30 start >/dev/null 2>&1; then
            prepare_test_objects "$port" || die "cannot prepare the test roles and template"
            print_env
            return 0
        fi
    done
    cat "$dir/server.log" >&2 || true
    die "the server did not start"
}

stop() {
    local dir
    dir="$(server_dir)" || return 0
    if [ -n "$dir" ] && [ -d "$dir/data" ]; then
        as_server_user "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    case "$dir" in
        */fmdb-pg.*) rm -rf "$dir" ;;
    esac
    rm -f "$state"
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    env) running || die "no server runs (scripts/pg.sh start)"; print_env ;;
    status) running ;;
    *) die "usage: pg.sh start|stop|env|status" ;;
esac
