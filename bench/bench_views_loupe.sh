#!/usr/bin/env bash
# The loupe's refresh at 8x, 1x and 1/8 along a 1,000-point pointer path over a 24-megapixel
# picture, beside the bilinear resampler alone on the same rectangles (p50, p99 and the ratio).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_views_loupe skins >/dev/null
exec build-bench/bench/bench_views_loupe build-bench/app/skin
