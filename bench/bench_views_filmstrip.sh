#!/usr/bin/env bash
# The filmstrip beside the grid: how many photos on screen the image workers read more than once,
# over generated 4000 x 3000 JPEGs (build-bench/filmstrip-photos), in rounds of a folder opened
# anew. With OLD set to another tree's build folder holding the same benchmark, that build runs
# on the same photos in the same run, and both are printed.
#   bash bench/bench_views_filmstrip.sh [PHOTOS, default 8] [ROUNDS, default 6]
#   OLD=/path/to/old/build-bench bash bench/bench_views_filmstrip.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_views_filmstrip skins >/dev/null
photos=$PWD/build-bench/filmstrip-photos
echo "load at start: $(uptime)"
for round in 1 2; do
  if [ -n "${OLD:-}" ]; then
    echo "== old build ($OLD)"
    "$OLD/bench/bench_views_filmstrip" "$photos" "${1:-8}" "${2:-6}"
  fi
  echo "== this build"
  build-bench/bench/bench_views_filmstrip "$photos" "${1:-8}" "${2:-6}"
  [ -n "${OLD:-}" ] || break
done
echo "load at end: $(uptime)"
