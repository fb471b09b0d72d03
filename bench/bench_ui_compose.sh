#!/usr/bin/env bash
# Full-HD composition of about 200 layers by the toolkit beside cairo image surfaces in the same
# run; prints milliseconds and the toolkit's time as a multiple of cairo's.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_ui_compose >/dev/null
exec build-bench/bench/bench_ui_compose
