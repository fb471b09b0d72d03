#!/usr/bin/env bash
# Cold start of the program to "ready" with an empty and with a large default catalog, against
# opening that catalog alone; runs under its own Xvfb.
#
#   bash bench/bench_app_start.sh [photos, default 100000] [albums, default 200] [folder, default /tmp] [rounds, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target bench_app_start tamor skins >/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" \
  build-bench/bench/bench_app_start "$PWD/build-bench/app/tamor" "${1:-100000}" "${2:-200}" "${3:-/tmp}" "${4:-7}"
