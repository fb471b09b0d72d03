#!/usr/bin/env bash
# The histogram panel's refresh for the next photo (preview from a warm image cache, histograms,
# drawing, present; p50 and p99 against the 16 ms limit), beside the loader's warm time for the
# same 64-pixel preview, as a ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_views_histogram skins >/dev/null
exec build-bench/bench/bench_views_histogram build-bench/app/skin "$@"
