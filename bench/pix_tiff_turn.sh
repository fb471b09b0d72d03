#!/usr/bin/env bash
# One 9000 x 6000 TIFF page (deflate, strips of 64 rows and 256-pixel tiles, Orientation 1 and 6)
# read at full size by pix and by vipsthumbnail: processor time of each, and the ratios turned /
# upright and pix / vips (bench_pix_tiff_turn). With an OLD REVISION, that revision's build
# reads the same files first, for figures before and after. On a busy machine, CALLGRIND=1 adds
# the instructions pix's read of each file takes under callgrind, which the load does not sway.
# COMPRESSION=none reads uncompressed pages, where the turn weighs most.
#   bash bench/pix_tiff_turn.sh [ROUNDS, default 5] [OLD REVISION]
# The files (about 440 MB deflated, 650 MB not) and the builds are kept in build-bench between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
old_rev=${2:-}
compression=${COMPRESSION:-deflate}
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j4 --target bench_pix_tiff_turn >/dev/null
builds=(build-bench)
if [ -n "$old_rev" ]; then
  . bench/old_build.sh
  builds=("$(old_build "$old_rev" old-turn bench_pix_tiff_turn bench/bench_pix_tiff_turn.cpp)" "${builds[@]}")
fi
pages=build-bench/tiff-turn-pages
for build in "${builds[@]}"; do
  echo "== $build"
  "$build/bench/bench_pix_tiff_turn" "$pages" "$rounds" "$compression" 2> >(grep -v '^TIFF' >&2 || true)
done
[ "${CALLGRIND:-0}" = 1 ] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for build in "${builds[@]}"; do
  declare -A ir=()
  for f in strips_1 strips_6 tiles_1 tiles_6; do
    valgrind --tool=callgrind --callgrind-out-file="$work/$f.out" "$build/bench/bench_pix_tiff_turn" --read \
      "$pages/${f}_$compression.tif" >/dev/null 2>&1
    ir[$f]=$(callgrind_annotate "$work/$f.out" | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,)
  done
  printf '== %s instructions: strips %s / %s, tiles %s / %s (upright / turned)\n' "$build" "${ir[strips_1]}" \
    "${ir[strips_6]}" "${ir[tiles_1]}" "${ir[tiles_6]}"
  awk -v a="${ir[strips_6]}" -v b="${ir[strips_1]}" -v c="${ir[tiles_6]}" -v d="${ir[tiles_1]}" \
    'BEGIN { printf "turned/upright instructions: strips %.2f, tiles %.2f\n", a / b, c / d }'
done
