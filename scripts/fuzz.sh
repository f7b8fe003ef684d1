#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz", clang) and runs each for FMDB_FUZZ_SECONDS seconds (30)
# from its seed corpus in tests/fuzz/corpus; fails on the first crash, leak, time-out or
# sanitizer report. New inputs go to build/fuzz/corpus, never into the repository. Arguments
# name the targets to run (default: all), e.g. ./scripts/fuzz.sh filters.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FMDB_FUZZ_SECONDS:-30}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(dialect config filters statement_text)
fi

cmake --preset fuzz
cmake --build --preset fuzz

for target in "${targets[@]}"; do
    work="build/fuzz/corpus/${target}"
    mkdir -p "${work}" "build/fuzz/artifacts/${target}"
    echo "fuzz: ${target} for ${seconds} s"
    "build/fuzz/tests/fuzz/fuzz_${target}" "${work}" "tests/fuzz/corpus/${target}" \
        -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/${target}/" \
        2> "build/fuzz/${target}.log" || {
        tail -n 60 "build/fuzz/${target}.log"
        echo "fuzz: ${target} failed; the input is in build/fuzz/artifacts/${target}/" >&2
        exit 1
    }
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build/fuzz/${target}.log" |
        sed "s/^/fuzz: ${target} /"
done
