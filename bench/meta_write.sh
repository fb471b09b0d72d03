#!/usr/bin/env bash
# Writing a rating and a headline into every JPEG of a folder: our writer (load, rewrite, flush,
# swap per file) against one `exiftool -overwrite_original` over a copy of the same folder, as
# files per second. The source folder is the one bench/meta_read.sh makes.
#
#   bash bench/meta_write.sh [source folder, default /tmp/tamor-meta-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
source_folder=${1:-/tmp/tamor-meta-bench}
if [ ! -d "$source_folder" ]; then
  echo "no $source_folder: run bench/meta_read.sh first" >&2
  exit 1
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target bench_meta_write >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source_folder" "$work/ours"
cp -r "$source_folder" "$work/exiftool"
count=$(find "$work/ours" -type f | wc -l)

echo "== ours"
build-bench/bench/bench_meta_write "$work/ours" >/dev/null
echo "== exiftool"
start=$(date +%s.%N)
exiftool -q -overwrite_original -XMP-xmp:Rating=3 -IPTC:Headline=Written "$work/exiftool"
end=$(date +%s.%N)
awk -v n="$count" -v s="$start" -v e="$end" 'BEGIN { printf "%d files, %.3f s, %.0f files/s\n", n, e - s, n / (e - s) }'
