#!/usr/bin/env bash
# Builds the quickstart example and fmdbctl (for the demo that may follow) in a build folder of
# their own (build/quickstart, so that the presets' folders keep their tests and benchmarks) and
# runs the quickstart in build/quickstart/run, where it keeps every file it writes: on an
# embedded SQLite file, or with --postgresql on a PostgreSQL server in build/quickstart/run-postgresql,
# configured from examples/quickstart/fmdb-postgresql.ini. Without a server in the environment
# (PGPORT) that is the throw-away server of scripts/pg.sh, started for the run and stopped after.
set -euo pipefail
cd "$(dirname "$0")/.."
engine=sqlite
if [ "${1:-}" = "--postgresql" ]; then
    engine=postgresql
    shift
fi
builddir=build/quickstart
cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFMDB_BUILD_TESTS=OFF -DFMDB_BUILD_BENCH=OFF
cmake --build "$builddir" --target quickstart fmdbctl
if [ "$engine" = sqlite ]; then
    workdir="$builddir/run"
    mkdir -p "$workdir"
    echo "running the quickstart in $(pwd)/$workdir (its configuration, database and log stay there)"
    cd "$workdir"
    exec ../examples/quickstart/quickstart "$@"
fi

if [ -z "${PGPORT:-}" ]; then
    trap './scripts/pg.sh stop' EXIT
    server_env="$(./scripts/pg.sh start)"
    eval "$server_env"
fi
psql -X -q -d postgres -c "DROP DATABASE IF EXISTS quickstart WITH (FORCE)" \
    -c "CREATE DATABASE quickstart"
workdir="$builddir/run-postgresql"
rm -rf "$workdir"
mkdir -p "$workdir"
sed -e "s/^serverName = .*/serverName = ${PGHOST:-127.0.0.1}/" \
    -e "s/^serverPort = .*/serverPort = $PGPORT/" \
    -e "s/^user = .*/user = ${PGUSER:-fmdb}/" \
    examples/quickstart/fmdb-postgresql.ini >"$workdir/fmdb.ini"
chmod 0600 "$workdir/fmdb.ini"
# The throw-away server trusts loopback; a real one takes the password from here.
export FMDB_QUICKSTART_PASSWORD="${FMDB_QUICKSTART_PASSWORD:-}"
echo "running the quickstart in $(pwd)/$workdir on the database quickstart of ${PGHOST:-127.0.0.1}:$PGPORT"
(cd "$workdir" && ../examples/quickstart/quickstart "$@")
