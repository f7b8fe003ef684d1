#!/usr/bin/env bash
# Builds fmdb with a CMake preset (default: "default") and runs its tests with CTest.
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
