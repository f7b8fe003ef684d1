#!/usr/bin/env bash
# Builds the quickstart example and runs it in its own working folder under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default -DFMDB_BUILD_TESTS=OFF -DFMDB_BUILD_BENCH=OFF
cmake --build --preset default --target quickstart
workdir=build/default/quickstart-run
mkdir -p "$workdir"
cd "$workdir"
../examples/quickstart/quickstart "$@"
