#!/usr/bin/env bash
# Adding a stack from a folder of photos, against listing the folder alone.
#
#   bash bench/ingest_add_stack.sh [photos, default 10000] [parent folder, default /tmp]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target bench_ingest_add_stack >/dev/null
build-bench/bench/bench_ingest_add_stack "${1:-10000}" "${2:-/tmp}"
