#!/usr/bin/env bash
# The search index at scale: indexing rate from small JPEGs with the rollback journal and with
# the write-ahead log, then typical queries on a synthetic index, with and without the lookup
# indexes. The JPEG folder is made once and kept (delete it to make a new one).
#
#   bash bench/catalog_search.sh [photos in the synthetic index, default 1000000]
#                                [JPEGs, default 3000] [folder, default /tmp/tamor-search-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
photos=${1:-1000000}
count=${2:-3000}
folder=${3:-/tmp/tamor-search-bench}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target bench_catalog_search >/dev/null

if [ "$(find "$folder" -name '*.jpg' 2>/dev/null | wc -l)" -ne "$count" ]; then
  echo "making $count JPEGs in $folder"
  rm -rf "$folder" && mkdir -p "$folder"
  base=$(mktemp --suffix=.jpg)
  convert -size 160x120 plasma:fractal -seed 7 -quality 85 "$base"
  exiftool -q -overwrite_original -Make=TamorCam -Model="TC 1" \
    -DateTimeOriginal="2026:12:13 09:08:07" -ExposureTime=1/250 -FNumber=2.8 -ISO=400 \
    -FocalLength=35 -GPSLatitude=48.8568 -GPSLatitudeRef=N \
    -GPSLongitude=2.3513 -GPSLongitudeRef=E -GPSAltitude=35 \
    -IPTC:Keywords=alpha -IPTC:Keywords=beta -IPTC:Headline="Bench" -IPTC:By-line="Ann Example" \
    -XMP-photoshop:City=Paris -XMP-photoshop:Country=France -XMP-iptcCore:Location="Left bank" \
    -XMP-xmp:Rating=3 -XMP-xmp:Label=Review -XMP-dc:Subject=alpha -XMP-dc:Subject=beta \
    -XMP-dc:Description="Golden hour by the river" -XMP-dc:Title=Bench "$base"
  for i in $(seq -w 1 "$count"); do cp "$base" "$folder/img_$i.jpg"; done
  rm "$base"
  exiftool -q -overwrite_original '-IPTC:ObjectName<FileName' "$folder"
fi
cat "$folder"/*.jpg > /dev/null  # a warm page cache for every run

build-bench/bench/bench_catalog_search "$folder" "$photos" /tmp
