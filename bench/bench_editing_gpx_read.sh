#!/usr/bin/env bash
# Reading a track of 1,000,000 points on the geotagging dialog's worker: the whole read (time,
# peak memory, progress values seen) and a read cancelled 300 ms in (time from the cancel to the
# worker's end, peak memory).
#   bash bench/bench_editing_gpx_read.sh             1,000,000 points
#   bash bench/bench_editing_gpx_read.sh 200000 100  a quick run, cancelled 100 ms in
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
after=${2:-300}
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_editing_gpx_read >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-bench/bench/bench_editing_gpx_read "$work" "$count" "$after"
