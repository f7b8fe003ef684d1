#!/usr/bin/env bash
# Builds the quickstart example and runs it in its own working folder under build/: on an
# embedded SQLite file, or with --postgresql on a PostgreSQL server, configured from
# examples/quickstart/fmdb-postgresql.ini. Without a server in the environment (PGPORT) that is
# the throw-away server of scripts/pg.sh, started for the run and stopped after it.
set -euo pipefail
cd "$(dirname "$0")/.."
engine=sqlite
if [ "${1:-}" = "--postgresql" ]; then
    engine=postgresql
    shift
fi
cmake --preset default -DFMDB_BUILD_TESTS=OFF -DFMDB_BUILD_BENCH=OFF
cmake --build --preset default --target quickstart
repo="$(pwd)"
if [ "$engine" = sqlite ]; then
    workdir=build/default/quickstart-run
    mkdir -p "$workdir"
    cd "$workdir"
    exec "$repo/build/default/examples/quickstart/quickstart" "$@"
fi

if [ -z "${PGPORT:-}" ]; then
    trap './scripts/pg.sh stop' EXIT
    server_env="$(./scripts/pg.sh start)"
    eval "$server_env"
fi
psql -X -q -d postgres -c "DROP DATABASE IF EXISTS quickstart WITH (FORCE)" \
    -c "CREATE DATABASE quickstart"
workdir=build/default/quickstart-postgresql
rm -rf "$workdir"
mkdir -p "$workdir"
sed -e "s/^serverName = .*/serverName = ${PGHOST:-127.0.0.1}/" \
    -e "s/^serverPort = .*/serverPort = $PGPORT/" \
    -e "s/^user = .*/user = ${PGUSER:-fmdb}/" \
    examples/quickstart/fmdb-postgresql.ini >"$workdir/fmdb.ini"
chmod 0600 "$workdir/fmdb.ini"
# The throw-away server trusts loopback; a real one takes the password from here.
export FMDB_QUICKSTART_PASSWORD="${FMDB_QUICKSTART_PASSWORD:-}"
(cd "$workdir" && "$repo/build/default/examples/quickstart/quickstart" "$@")
