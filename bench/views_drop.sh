#!/usr/bin/env bash
# A move drop of photos with sidecars onto a folder stack, against mv and the indexing of as many
# photos.
#
#   bash bench/views_drop.sh [photos, default 1000] [parent folder, default /tmp]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target bench_views_drop >/dev/null
build-bench/bench/bench_views_drop "${1:-1000}" "${2:-/tmp}"
