#!/usr/bin/env bash
# Opening and saving a catalog of many photos in many albums, against reading each album with a
# scan of its own.
#
#   bash bench/catalog_open.sh [photos, default 100000] [albums, default 200] [folder, default /tmp]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target bench_catalog_open >/dev/null
build-bench/bench/bench_catalog_open "${1:-100000}" "${2:-200}" "${3:-/tmp}"
