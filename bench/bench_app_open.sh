#!/usr/bin/env bash
# Opening a folder of many small JPEGs as the command line does, against listing it alone.
#
#   bash bench/bench_app_open.sh [photos, default 10000] [folder, default /tmp]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target bench_app_open skins >/dev/null
build-bench/bench/bench_app_open "$PWD/build-bench/app" "${1:-10000}" "${2:-/tmp}"
