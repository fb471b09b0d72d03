#!/usr/bin/env bash
# Ingest of generated photo-sized files with sidecars from one folder to another, verification
# off and on, beside `cp -r` + sync and `rsync -a` + sync on the same files; then export of
# generated 24-megapixel JPEGs to 2048 pixels beside vipsthumbnail and ImageMagick's convert.
# Prints seconds and ratios (throughput of the ingest as a share of cp's; export time as a
# multiple of the others').
#   bash bench/bench_ingest_transfer.sh          200 MB of files, 8 JPEGs (quick)
#   bash bench/bench_ingest_transfer.sh --full   2 GB of files, 50 JPEGs
set -euo pipefail
cd "$(dirname "$0")/.."
files=20; megabytes=10; jpegs=8
if [ "${1:-}" = "--full" ]; then files=200; jpegs=50; fi

cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_ingest_transfer >/dev/null
bench=build-bench/bench/bench_ingest_transfer
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tamor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$bench" --generate-raw "$work/src" "$files" "$megabytes"
sync
timed() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v a="$s" -v b="$e" 'BEGIN { print b - a }'; }
fresh() { rm -rf "$work/dst"; mkdir -p "$work/dst"; sync; }

fresh; cp_s=$(timed sh -c "cp -r '$work/src/.' '$work/dst/' && sync")
rsync_s=n/a
if command -v rsync >/dev/null; then fresh; rsync_s=$(timed sh -c "rsync -a '$work/src/' '$work/dst/' && sync"); fi
fresh; off_s=$("$bench" --ingest "$work/src" "$work/dst" 0)
fresh; on_s=$("$bench" --ingest "$work/src" "$work/dst" 1)
printf '%-22s %10s\n' "files" "$files x $megabytes MB + sidecars"
printf '%-22s %10s\n' "cp -r + sync s" "$cp_s" "rsync -a + sync s" "$rsync_s" \
  "ingest verify off s" "$off_s" "ingest verify on s" "$on_s"
awk -v c="$cp_s" -v a="$off_s" -v b="$on_s" 'BEGIN {
  printf "%-22s %10.2f  (aim 0.95)\n", "off / cp throughput", c / a
  printf "%-22s %10.2f  (aim 0.80)\n", "on / cp throughput", c / b }'

"$bench" --generate-jpeg "$work/jpeg" "$jpegs"
mkdir -p "$work/e1" "$work/e2" "$work/e3"
cat "$work"/jpeg/*.jpg >/dev/null
ours=$("$bench" --export "$work/jpeg" "$work/e1" 2048)
vips=$(timed sh -c "vipsthumbnail -s 2048 -o '$work/e2/%s.jpg' '$work'/jpeg/*.jpg")
im=$(timed sh -c "for f in '$work'/jpeg/*.jpg; do convert \"\$f\" -resize 2048x2048 '$work/e3/'\$(basename \"\$f\"); done")
printf '%-22s %10s\n' "export s" "$ours" "vipsthumbnail s" "$vips" "convert s" "$im"
awk -v o="$ours" -v v="$vips" -v c="$im" 'BEGIN {
  printf "%-22s %10.2f  (aim 1.2 or less)\n", "export / vips", o / v
  printf "%-22s %10.2f  (aim below 1)\n", "export / convert", o / c }'
