#!/usr/bin/env bash
# Geotagging a day of generated photos from a track of 86,400 points through the dialog: the
# matching alone, the dialog's load and its OK (writes and re-indexing), beside exiftool -geotag
# on copies of the same files in the same run, with the ratios.
#   bash bench/bench_editing_geotag.sh          10000 photos
#   bash bench/bench_editing_geotag.sh 2000     a quick run
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10000}
command -v exiftool >/dev/null || { echo "exiftool is needed (apt-get install libimage-exiftool-perl)" >&2; exit 2; }
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_editing_geotag skins >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
build-bench/bench/bench_editing_geotag "$work/photos" build-bench/app/skin "$count"
