#!/usr/bin/env bash
# Builds the quickstart example (and fmdbctl, for the demo that may follow) and runs the
# quickstart in its own working folder under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default -DFMDB_BUILD_TESTS=OFF -DFMDB_BUILD_BENCH=OFF
cmake --build --preset default --target quickstart fmdbctl
workdir=build/default/quickstart-run
mkdir -p "$workdir"
cd "$workdir"
../examples/quickstart/quickstart "$@"
