#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/fuzz_*.cpp) in build-fuzz with clang, ASan and UBSan,
# and runs each for a bounded time; the picture targets start from seeds made here with
# ImageMagick and exiftool. Fails when a target finds a crash, a leak, a time-out or one
# allocation above 512 MB (the picture targets lower the pixel cap so no decoder needs that much);
# the inputs are left in <build>/artifacts/.
# Targets run FUZZ_JOBS at a time (default 1), each for its full FUZZ_SECONDS. FUZZ_BUILD_DIR names
# a sanitized build configured with TAMOR_FUZZ=ON (the test command's) to use instead.
#   FUZZ_SECONDS=20 FUZZ_JOBS=2 bash tools/run-fuzz.sh [fuzz_pix_jpeg ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_BUILD_JOBS:-4}
run_jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD_DIR:-build-fuzz}

# Line tables are all a crash report needs; only the fuzz targets (the ones named, or all) and
# their libraries are built.
if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTAMOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMOR_LINE_TABLES=ON >/dev/null
fi
if [ $# -gt 0 ]; then
  # The raw targets' seeds are written by fuzz_raw_info (below).
  wanted=("$@")
  case " $* " in *" fuzz_raw_"*) wanted+=(fuzz_raw_info) ;; esac
  cmake --build "$build" -j"$jobs" --target "${wanted[@]}" >/dev/null
else
  cmake --build "$build" -j"$jobs" --target fuzz_targets >/dev/null
fi
# FUZZ_BUILD_ONLY=1: the targets are built, none is run.
[ -z "${FUZZ_BUILD_ONLY:-}" ] || exit 0

work=$build/fuzz-work
seeds=$work/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{jpeg,png,tiff,meta_files,meta_scan,xmp,gpx} "$build/artifacts"
meta_data=$PWD/tests/meta/data
(
  cd "$seeds"
  convert -size 64x48 gradient:red-blue jpeg/plain.jpg
  convert -size 48x64 plasma:fractal -interlace JPEG -quality 70 jpeg/progressive.jpg
  convert -size 40x30 gradient: -colorspace Gray jpeg/grey.jpg
  convert -size 160x120 gradient:yellow-green jpeg/thumb.jpg
  convert -size 320x240 gradient:white-black jpeg/exif.jpg
  exiftool -q -overwrite_original -Orientation#=6 '-ThumbnailImage<=jpeg/thumb.jpg' jpeg/exif.jpg
  convert -size 32x24 gradient:red-blue -profile /dev/null jpeg/noprofile.jpg 2>/dev/null || true
  # Thumbnails cut one row or column short of the photo's aspect, upright and turned.
  convert -size 160x105 gradient:yellow-green jpeg/thumb_short.jpg
  convert -size 300x200 gradient:white-black jpeg/edge_rows.jpg
  exiftool -q -overwrite_original '-ThumbnailImage<=jpeg/thumb_short.jpg' jpeg/edge_rows.jpg
  convert -size 252x188 gradient:yellow-green jpeg/thumb_turned.jpg
  convert -size 400x300 gradient:white-black jpeg/edge_turned.jpg
  exiftool -q -overwrite_original -Orientation#=6 '-ThumbnailImage<=jpeg/thumb_turned.jpg' jpeg/edge_turned.jpg
  convert -size 105x160 gradient:yellow-green jpeg/thumb_upright.jpg
  convert -size 200x300 gradient:white-black jpeg/edge_columns.jpg
  exiftool -q -overwrite_original '-ThumbnailImage<=jpeg/thumb_upright.jpg' jpeg/edge_columns.jpg
  rm jpeg/thumb_short.jpg jpeg/thumb_turned.jpg jpeg/thumb_upright.jpg
  convert -size 32x32 gradient:red-blue png/rgb.png
  convert -size 32x32 gradient:red-blue -depth 16 png/rgb16.png
  convert -size 32x32 gradient: -colorspace Gray -depth 1 png/grey1.png
  convert -size 32x32 gradient:red-none png/rgba.png
  convert -size 32x32 plasma:fractal -colors 16 PNG8:png/palette.png
  convert -size 32x32 gradient:red-blue -interlace PNG png/interlaced.png
  convert -size 32x32 gradient:red-blue -define png:include-chunk=gAMA,cHRM -gamma 0.8 png/gamma.png
  convert -size 40x30 gradient:red-blue -compress None tiff/plain.tif
  convert -size 40x30 gradient:red-blue -compress LZW -define tiff:rows-per-strip=1 tiff/rows.tif
  convert -size 40x30 gradient:red-blue -compress Zip -define tiff:tile-geometry=16x16 tiff/tiles.tif
  convert -size 40x30 gradient:red-blue -depth 16 tiff/rgb16.tif
  convert -size 40x30 gradient: -colorspace Gray tiff/grey.tif
  convert -size 64x64 gradient:red-blue \( +clone -resize 50% \) \( +clone -resize 50% \) \
    -define tiff:tile-geometry=16x16 tiff/pyramid.tif
  convert -size 40x30 gradient:red-blue -compress JPEG tiff/jpeg.tif
  # Metadata targets start from the metadata fixtures; the scanner's first byte picks its road
  # (0: a whole file).
  for f in "$meta_data"/*.jpg "$meta_data"/*.tif "$meta_data"/*.psd "$meta_data"/*.NEF; do
    [ -f "$f" ] || continue
    cp "$f" meta_files/
    { printf '\0'; cat "$f"; } > "meta_scan/$(basename "$f")"
  done
  cp "$meta_data"/*.xmp xmp/
  cat > gpx/track.gpx <<'GPX'
<?xml version="1.0"?>
<gpx version="1.1" creator="seed"><trk><trkseg>
<trkpt lat="48.8584" lon="2.2945"><ele>35</ele><time>2020-07-01T10:00:00Z</time></trkpt>
<trkpt lat="48.8606" lon="2.3376"><time>2020-07-01T10:05:30.5+02:00</time></trkpt>
</trkseg></trk></gpx>
GPX
  # The same in encodings that reach expat through the converter, one with a shift state.
  for encoding in ISO-2022-JP Shift_JIS; do
    sed -e "s/<?xml version=\"1.0\"?>/<?xml version=\"1.0\" encoding=\"$encoding\"?>/" \
      -e 's/creator="seed"/creator="東京タワー"/' gpx/track.gpx |
      iconv -f UTF-8 -t "$encoding" > "gpx/track-$encoding.gpx"
  done
)

# Every built target by default, or the ones named. The picture targets start from the seeds
# made above; the others from their own corpus, which grows from run to run in the build folder.
# The raw targets' seeds are the raw tests' own built files, written by a raw target itself.
if [ -x "$build/tests/fuzz/fuzz_raw_info" ]; then
  TAMOR_RAW_SEEDS="$seeds/raw" "$build/tests/fuzz/fuzz_raw_info" >/dev/null 2>&1 || true
fi
declare -A seed_of=([fuzz_pix_jpeg]=jpeg [fuzz_pix_jpeg_memory]=jpeg [fuzz_pix_png]=png [fuzz_pix_tiff]=tiff
  [fuzz_meta_scan]=meta_scan [fuzz_meta_writer]=meta_files [fuzz_meta_xmp]=xmp [fuzz_meta_gpx]=gpx
  [fuzz_raw_thumbnail]=raw [fuzz_raw_full]=raw [fuzz_raw_info]=raw [fuzz_raw_metadata]=raw
  [fuzz_raw_containers]=raw [fuzz_raw_makernotes]=raw_notes)
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for t in "$build"/tests/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi

# One target's run; its summary goes to $work/$name.result, its status is its exit code.
fuzz_one() {
  local name=$1 corpus=$work/corpus/$1
  local seed_dir=()
  if [ -n "${seed_of[$name]:-}" ]; then seed_dir=("$seeds/${seed_of[$name]}"); fi
  mkdir -p "$corpus"
  # Library diagnostics on stdout are dropped; sanitizer reports go to stderr, kept in a log. An
  # input that takes half a minute is a hang, even unoptimised on a loaded machine.
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/tests/fuzz/$name" "$corpus" "${seed_dir[@]}" \
      -max_total_time="$seconds" ${FUZZ_SEED:+-seed="$FUZZ_SEED"} -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=30 -close_fd_mask=1 \
      -artifact_prefix="$build/artifacts/$name-" >"$work/$name.log" 2>&1; then
    { echo "   FOUND A CRASH: see $work/$name.log and $build/artifacts/"
      grep -E "ERROR|runtime error|SUMMARY" "$work/$name.log" | head -5 || true; } >"$work/$name.result"
    return 1
  fi
  { grep -E "^#[0-9]+[[:space:]]+DONE" "$work/$name.log" | tail -1 || true; } >"$work/$name.result"
}

# Reports in the order the targets are named, each once it and those before it have ended.
failed=0
declare -A pid_of=()
report() {
  local name=$1
  echo "== $name (${seconds}s)"
  wait "${pid_of[$name]}" || failed=1
  cat "$work/$name.result"
}
started=0
reported=0
for name in "${targets[@]}"; do
  if [ $((started - reported)) -ge "$run_jobs" ]; then
    report "${targets[$reported]}"
    reported=$((reported + 1))
  fi
  fuzz_one "$name" &
  pid_of[$name]=$!
  started=$((started + 1))
done
while [ "$reported" -lt "$started" ]; do
  report "${targets[$reported]}"
  reported=$((reported + 1))
done
exit $failed
