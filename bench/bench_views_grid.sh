#!/usr/bin/env bash
# The grid over generated 1600 x 1067 JPEGs on a headless 1920 x 1080 window with two image
# workers: rebuild and resize times, wheel-step frame times, thumbnail arrival after a jump beside
# the loader serving the same photos, and the zoom item's opening beside the loader's preview.
#   bash bench/bench_views_grid.sh            2000 photos (quick)
#   bash bench/bench_views_grid.sh --full     10000 photos
set -euo pipefail
cd "$(dirname "$0")/.."
count=2000
[ "${1:-}" = "--full" ] && count=10000
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_views_grid skins >/dev/null
photos=build-bench/grid-photos
mkdir -p "$photos"
build-bench/bench/bench_views_grid "$photos" "$count"
