#!/usr/bin/env bash
# The flow, compare and slideshow views over generated 6000 x 4000 JPEGs on a headless
# 1920 x 1080 window with two image workers: slide frame times and preload misses, cold arrival
# beside the loader, the compare layout beside 12 loader previews, slideshow transitions.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_views_browse skins >/dev/null
photos=build-bench/browse-photos
mkdir -p "$photos"
build-bench/bench/bench_views_browse "$photos"
