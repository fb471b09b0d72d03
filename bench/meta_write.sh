#!/usr/bin/env bash
# Writing a rating and a headline into every JPEG of a folder: our writer (load, rewrite, flush,
# swap) in one call for the folder (flushed by groups) and one call per file, against one `exiv2`
# process and one `exiftool -overwrite_original` over copies of the same folder, as files per
# second and ratios. exiv2 rewrites in place (O_TRUNC) and neither peer flushes; ours keeps every
# crash guarantee. The source
# folder is the one bench/meta_read.sh makes.
#
# With OLD_BUILD naming another build's folder (one made with -DTAMOR_BENCH=ON, holding
# bench/bench_meta_write), both builds write fresh copies of the same folder, in turn, ROUNDS
# times (default 5), and the best rate of each gives the time ratio new / old for both modes.
#
#   [OLD_BUILD=folder] [ROUNDS=n] bash bench/meta_write.sh [source folder, default /tmp/tamor-meta-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
source_folder=${1:-/tmp/tamor-meta-bench}
if [ ! -d "$source_folder" ]; then
  echo "no $source_folder: run bench/meta_read.sh first" >&2
  exit 1
fi

[ -n "${SKIP_BUILD:-}" ] || cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
[ -n "${SKIP_BUILD:-}" ] || cmake --build build-bench -j3 --target bench_meta_write >/dev/null

work=$(mktemp -d "${WORK_PARENT:-/tmp}/tamor-meta-write.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$source_folder" "$work/group"
cp -r "$source_folder" "$work/each"
cp -r "$source_folder" "$work/exiftool"
cp -r "$source_folder" "$work/exiv2"
count=$(find "$work/group" -type f | wc -l)
sync

echo "load: $(uptime)"
group=$(build-bench/bench/bench_meta_write "$work/group" 2>/dev/null | tail -1)
echo "ours, one call (groups): $group"
each=$(build-bench/bench/bench_meta_write --each "$work/each" 2>/dev/null | tail -1)
echo "ours, one call per file: $each"
start=$(date +%s.%N)
exiftool -q -overwrite_original -XMP-xmp:Rating=3 -IPTC:Headline=Written "$work/exiftool"
end=$(date +%s.%N)
exif=$(awk -v n="$count" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", n / (e - s) }')
echo "exiftool: $count files, $exif files/s"
start=$(date +%s.%N)
exiv2 -q -M"set Xmp.xmp.Rating 3" -M"set Iptc.Application2.Headline Written" mo "$work"/exiv2/*
end=$(date +%s.%N)
exiv=$(awk -v n="$count" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", n / (e - s) }')
echo "exiv2: $count files, $exiv files/s"
rate() { echo "$1" | sed -E 's/.* ([0-9]+) files\/s.*/\1/'; }
awk -v g="$(rate "$group")" -v e="$(rate "$each")" -v x="$exif" -v v="$exiv" \
  'BEGIN { printf "ratios to exiv2: groups %.2f, per file %.2f (aim >= 1.00); to exiftool: %.2f, %.2f\n", g / v, e / v, g / x, e / x }'

[ -n "${OLD_BUILD:-}" ] || exit 0
old=$OLD_BUILD/bench/bench_meta_write
[ -x "$old" ] || { echo "no $old" >&2; exit 1; }
rounds=${ROUNDS:-5}
# The best of each: a rate only falls below what the machine can do, by other work or a slow
# flush, never rises above it.
declare -A best=([new-group]=0 [old-group]=0 [new-each]=0 [old-each]=0)
for round in $(seq 1 "$rounds"); do
  for mode in group each; do
    # In turn, and the first of each pair changing from round to round.
    builds=(new old)
    [ $((round % 2)) -eq 0 ] && builds=(old new)
    for build in "${builds[@]}"; do
      bin=build-bench/bench/bench_meta_write
      [ "$build" = old ] && bin=$old
      rm -rf "$work/turn" && cp -r "$source_folder" "$work/turn" && sync
      flag=()
      [ "$mode" = each ] && flag=(--each)
      r=$(rate "$("$bin" "${flag[@]}" "$work/turn" 2>/dev/null | tail -1)")
      [ "$r" -gt "${best[$build-$mode]}" ] && best[$build-$mode]=$r
    done
  done
done
for mode in group each; do
  awk -v n="${best[new-$mode]}" -v o="${best[old-$mode]}" -v m="$mode" -v r="$rounds" \
    'BEGIN { printf "%s, best of %d: new %d files/s, old %d files/s, time new / old %.3f (aim <= 1.03)\n", m, r, n, o, o / n }'
done
