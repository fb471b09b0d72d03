#!/usr/bin/env bash
# 256-pixel thumbnails of generated 24-megapixel JPEGs through the picture loader, with 2 and 8
# image workers, cold and warm image cache, beside vipsthumbnail on the same files run as 2 and
# 8 parallel processes. Prints seconds and the loader's time as a multiple of vipsthumbnail's.
#   bash bench/bench_pix_loader.sh          24 photos (quick)
#   bash bench/bench_pix_loader.sh --full   300 photos (about 1.5 GB of JPEGs)
set -euo pipefail
cd "$(dirname "$0")/.."
count=24
[ "${1:-}" = "--full" ] && count=300

cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j4 --target bench_pix_loader >/dev/null
bench=build-bench/bench/bench_pix_loader
photos=build-bench/loader-photos-$count
if [ "$(ls "$photos"/*.jpg 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$photos"
  echo "generating $count photos of 6000 x 4000 in $photos" >&2
  "$bench" --generate "$photos" "$count"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache

# Both sides start with the sources in the page cache.
cat "$photos"/*.jpg >/dev/null

vips_time() {  # parallel processes
  local out=$work/vips-$1
  mkdir -p "$out"
  local start end
  start=$(date +%s.%N)
  ls "$photos"/*.jpg | xargs -P "$1" -n $(( (count + $1 - 1) / $1 )) vipsthumbnail -s 256 -o "$out/%s.jpg"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' 
}

printf '%-8s %-8s %10s %10s %10s %12s %12s\n' workers photos cold_s warm_s vips_s cold/vips warm/vips
for workers in 2 8; do
  line=$("$bench" "$photos" "$workers")
  cold=$(sed -n 's/.*cold=\([0-9.]*\).*/\1/p' <<<"$line")
  warm=$(sed -n 's/.*warm=\([0-9.]*\).*/\1/p' <<<"$line")
  vips=$(vips_time "$workers")
  printf '%-8s %-8s %10.3f %10.3f %10.3f %12.3f %12.3f\n' "$workers" "$count" "$cold" "$warm" "$vips" \
    "$(awk -v a="$cold" -v b="$vips" 'BEGIN { print a / b }')" "$(awk -v a="$warm" -v b="$vips" 'BEGIN { print a / b }')"
done
