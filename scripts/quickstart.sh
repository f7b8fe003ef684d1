#!/usr/bin/env bash
# Builds the quickstart example and fmdbctl (for the demo that may follow) in a build folder of
# their own (build/quickstart, so that the presets' folders keep their tests and benchmarks) and
# runs the quickstart in build/quickstart/run, where it keeps every file it writes.
set -euo pipefail
cd "$(dirname "$0")/.."
builddir=build/quickstart
cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFMDB_BUILD_TESTS=OFF -DFMDB_BUILD_BENCH=OFF
cmake --build "$builddir" --target quickstart fmdbctl
workdir="$builddir/run"
mkdir -p "$workdir"
echo "running the quickstart in $(pwd)/$workdir (its configuration, database and log stay there)"
cd "$workdir"
../examples/quickstart/quickstart "$@"
