#!/usr/bin/env bash
# Sorting a stack of 50,000 indexed photos by each key and a search-results stack of 50,000 hits
# through the application's commands, against the index queries alone.
#
#   bash bench/bench_app_sort_search.sh [photos, default 50000] [folder, default /tmp]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target bench_app_sort_search skins >/dev/null
build-bench/bench/bench_app_sort_search "$PWD/build-bench/app" "${1:-50000}" "${2:-/tmp}"
