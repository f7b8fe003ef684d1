#!/usr/bin/env bash
# Builds fmdb with a CMake preset (default: "default") and runs its tests with CTest, every
# database test once per engine. Without a server in the environment (PGPORT) it starts the
# throw-away PostgreSQL server of scripts/pg.sh and stops it on every way out; a server that
# cannot start fails the run.
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."
if [ -z "${PGPORT:-}" ]; then
    trap './scripts/pg.sh stop' EXIT
    server_env="$(./scripts/pg.sh start)"
    eval "$server_env"
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
