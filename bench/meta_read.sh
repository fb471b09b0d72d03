#!/usr/bin/env bash
# Reading all metadata of a folder of small JPEGs with Exif, GPS, IPTC and XMP: our reader
# against `exiv2 -pa` and `exiftool -fast`, each one process over the same folder, as files per
# second and as ratios. The folder is made once and kept (delete it to make a new one). With
# OLD_BUILD set to another build tree (an earlier version's bench build), its bench_meta_read reads
# the same folder too, in turns with ours (ROUNDS rounds, default 9, the order swapped every other
# round), and the ratios new / old of the medians and of the best rounds are printed.
#
#   [OLD_BUILD=/path/to/build-bench] bash bench/meta_read.sh [number of files, default 3000] [folder, default /tmp/tamor-meta-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-3000}
folder=${2:-/tmp/tamor-meta-bench}

old_build=${OLD_BUILD:-}
rounds=${ROUNDS:-9}
if [ -n "$old_build" ] && [ ! -x "$old_build/bench/bench_meta_read" ]; then
  echo "no $old_build/bench/bench_meta_read" >&2
  exit 1
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target bench_meta_read >/dev/null

if [ "$(find "$folder" -name '*.jpg' 2>/dev/null | wc -l)" -ne "$count" ]; then
  echo "making $count JPEGs in $folder"
  rm -rf "$folder" && mkdir -p "$folder"
  base=$(mktemp --suffix=.jpg)
  convert -size 160x120 plasma:fractal -seed 7 -quality 85 "$base"
  exiftool -q -overwrite_original -Make=TamorCam -Model="TC 1" -Orientation#=1 \
    -DateTimeOriginal="2026:12:13 09:08:07" -ExposureTime=1/250 -FNumber=2.8 -ISO=400 \
    -FocalLength=35 -UserComment="bench" -GPSLatitude=48.8568 -GPSLatitudeRef=N \
    -GPSLongitude=2.3513 -GPSLongitudeRef=E -GPSAltitude=35 \
    -IPTC:Keywords=alpha -IPTC:Keywords=beta -IPTC:Headline="Bench" -IPTC:City=Paris \
    -XMP-xmp:Rating=3 -XMP-xmp:Label=Review -XMP-dc:Subject=alpha -XMP-dc:Subject=beta \
    -XMP-dc:Title=Bench "$base"
  for i in $(seq -w 1 "$count"); do cp "$base" "$folder/img_$i.jpg"; done
  rm "$base"
  # Give every file its own values, so no reader meets the same bytes twice.
  exiftool -q -overwrite_original '-IPTC:ObjectName<FileName' '-XMP-dc:Description<FileName' "$folder"
fi
cat "$folder"/*.jpg > /dev/null  # every reader starts from a warm page cache

rate() {  # label, command...
  local label=$1; shift
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  t1=$(date +%s.%N)
  python3 -c "print('%.1f' % ($count / ($t1 - $t0)))"
}

ours=$(rate tamor build-bench/bench/bench_meta_read "$folder")
exiv2_rate=$(rate exiv2 bash -c "exiv2 -pa \"$folder\"/*.jpg")
exiftool_rate=$(rate exiftool exiftool -fast "$folder")

python3 - "$count" "$ours" "$exiv2_rate" "$exiftool_rate" <<'PY'
import sys
n, ours, exiv2, exiftool = int(sys.argv[1]), *map(float, sys.argv[2:])
print(f"{n} JPEGs with Exif, GPS, IPTC and XMP, files per second (one process each):")
print(f"  tamor meta::read_tags  {ours:10.1f}")
print(f"  exiv2 -pa              {exiv2:10.1f}   tamor / exiv2    = {ours / exiv2:6.2f}")
print(f"  exiftool -fast         {exiftool:10.1f}   tamor / exiftool = {ours / exiftool:6.2f}")
PY

if [ -n "$old_build" ]; then
  # The reader's own time (its last line: "N files, N tags, S s, R files/s"), one process each.
  seconds() { "$1/bench/bench_meta_read" "$folder" 2>&1 >/dev/null | tail -1 | awk '{ print $5 }'; }
  new_times=() old_times=()
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
      new_times+=("$(seconds build-bench)") old_times+=("$(seconds "$old_build")")
    else
      old_times+=("$(seconds "$old_build")") new_times+=("$(seconds build-bench)")
    fi
  done
  python3 - "$count" "$old_build" "${new_times[*]}" "${old_times[*]}" <<'PY'
import statistics, sys
n, old = int(sys.argv[1]), sys.argv[2]
new_t, old_t = ([float(x) for x in a.split()] for a in sys.argv[3:5])
print(f"the same {n} files, this build against {old} in turns, {len(new_t)} rounds (median; best):")
for name, t in (("this build", new_t), ("old build ", old_t)):
    m, b = statistics.median(t), min(t)
    print(f"  {name}  {m:8.3f} s  {n / m:10.1f} files/s;  {b:8.3f} s  {n / b:10.1f} files/s")
print(f"  new / old (time)    {statistics.median(new_t) / statistics.median(old_t):6.3f};  "
      f"{min(new_t) / min(old_t):6.3f}")
PY
fi
