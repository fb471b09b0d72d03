#!/usr/bin/env bash
# Builds the fit benchmark in build-bench, generates 24-megapixel JPEGs once (build-bench/photos,
# shared with pix_thumbnails.sh) and prints decode + fit to 1600 x 1000 against libjpeg-turbo at
# the covering scale, in the same process and as whole processes (djpeg), side by side.
#   PHOTOS=5 bash bench/pix_fit.sh [folder of .jpg files]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_pix_fit bench_pix_thumbnails >/dev/null
folder=${1:-build-bench/photos}
if [ $# -eq 0 ] && ! ls "$folder"/*.jpg >/dev/null 2>&1; then
  build-bench/bench/bench_pix_thumbnails --generate "$folder" "${PHOTOS:-5}"
fi
exec build-bench/bench/bench_pix_fit "$folder"
