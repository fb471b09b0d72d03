#!/usr/bin/env bash
# Builds the raw preview benchmark in build-bench and prints the embedded-preview extraction time of
# built raw files against decoding the same previews as JPEG files, as ratios.
#   bash bench/raw_preview.sh [folder for the built files]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_raw_preview >/dev/null
exec build-bench/bench/bench_raw_preview "$@"
