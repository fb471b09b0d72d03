#!/usr/bin/env bash
# A grid of 54-megapixel TIFFs (9000 x 6000, deflate, strips of 64 rows and 256-pixel tiles in
# turn): every photo asked for at 256 pixels through the picture loader with two image workers,
# by this tree's build and by the build of an older revision on the same files in one run, each
# with an empty picture cache. Prints seconds, peak memory and the largest picture delivered, and
# this build's figures as ratios of the old one's. LAYOUT=one-strip makes every page one strip,
# LAYOUT=one-row-strip one uncompressed strip (about 160 MB a photo), which libtiff hands over as
# strips of one row.
#   bash bench/pix_tiff_grid.sh [OLD REVISION, default main] [PHOTOS, default 8]
# The photos (about 1 GB) and the old build are kept in build-bench between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
old_rev=${1:-main}
count=${2:-8}
layout=${LAYOUT:-mixed}
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j4 --target bench_pix_tiff_grid >/dev/null
new=build-bench/bench/bench_pix_tiff_grid
# The old revision's tree with this benchmark's source, built on its own.
. bench/old_build.sh
old=$(old_build "$old_rev" old-tiff bench_pix_tiff_grid bench/bench_pix_tiff_grid.cpp bench/bench_channel.h)/bench/bench_pix_tiff_grid
photos=build-bench/tiff-grid-photos-$count
[ "$layout" != mixed ] && photos=$photos-$layout
if [ "$(ls "$photos"/*.tif 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$photos"
  echo "generating $count TIFFs of 9000 x 6000 ($layout) in $photos" >&2
  if [ "$layout" != mixed ]; then
    "$new" --generate "$photos" "$count" 9000 6000 "$layout"
  else
    "$new" --generate "$photos" "$count"
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$photos"/*.tif >/dev/null  # both start with the files in the page cache

run() {  # build name
  rm -rf "$work/cache"
  XDG_CACHE_HOME=$work/cache "$1" "$photos" 2
}
field() { sed -n "s/.* $1=\([0-9.x]*\).*/\1/p" <<<"$2"; }
old_line=$(run "$old")
new_line=$(run "$new")
printf '%-6s %8s %10s %12s %14s\n' build photos seconds peak_mb largest
for side in old new; do
  line=${side}_line
  printf '%-6s %8s %10s %12s %14s\n' "$side" "$(field photos "${!line}")" "$(field seconds "${!line}")" \
    "$(field peak_mb "${!line}")" "$(field largest "${!line}")"
done
printf 'new/old: seconds %.2f, peak memory %.2f\n' \
  "$(awk -v a="$(field seconds "$new_line")" -v b="$(field seconds "$old_line")" 'BEGIN { print a / b }')" \
  "$(awk -v a="$(field peak_mb "$new_line")" -v b="$(field peak_mb "$old_line")" 'BEGIN { print a / b }')"
