#!/usr/bin/env bash
# Builds the raw benchmark in build-bench, generates the 24-megapixel DNG and JPEG once
# (build-bench/raw-photos) and prints raw decode speed with each demosaicer against the JPEG codec.
#   bash bench/bench_raw_decode.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_raw_decode >/dev/null
folder=build-bench/raw-photos
if [ ! -f "$folder/bench.dng" ] || [ ! -f "$folder/bench.jpg" ]; then
  build-bench/bench/bench_raw_decode --generate "$folder"
fi
exec build-bench/bench/bench_raw_decode "$folder"
