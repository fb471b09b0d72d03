#!/usr/bin/env bash
# Builds the pix benchmark in build-bench, generates a handful of 24-megapixel JPEGs once
# (build-bench/photos) and prints the reader's times against libjpeg-turbo in the same process at
# the same scale (thumbnail scale and full; the full decode also with colour management and
# turned), and as whole processes against djpeg and vipsthumbnail, all started directly.
#   PHOTOS=5 bash bench/pix_thumbnails.sh [folder of .jpg files]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_pix_thumbnails >/dev/null
folder=${1:-build-bench/photos}
if [ $# -eq 0 ] && ! ls "$folder"/*.jpg >/dev/null 2>&1; then
  build-bench/bench/bench_pix_thumbnails --generate "$folder" "${PHOTOS:-5}"
fi
exec build-bench/bench/bench_pix_thumbnails "$folder"
