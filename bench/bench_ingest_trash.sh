#!/usr/bin/env bash
# Move to trash of 1,000 indexed photos of one folder, from OK to the finish handler, beside
# `gio trash` given the same number of files in one call, in the same run. Each gets a fresh
# private trash ($XDG_DATA_HOME in the work folder, on the photos' file system): a trash that
# already holds the other's thousand items is slower to add to. Prints seconds and the ratio
# (aim: 1.5 or less).
#   bash bench/bench_ingest_trash.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}

cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_ingest_trash >/dev/null
bench=$PWD/build-bench/bench/bench_ingest_trash
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tamor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data-gio" "$work/data-ours"

"$bench" --generate "$work/ours" "$count" "$work/index.idx"
mkdir -p "$work/gio"
cp "$work"/ours/*.jpg "$work/gio/"
sync

timed() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v a="$s" -v b="$e" 'BEGIN { print b - a }'; }
gio_s=$(XDG_DATA_HOME="$work/data-gio" timed sh -c "gio trash '$work'/gio/*.jpg")
ours_s=$(XDG_DATA_HOME="$work/data-ours" "$bench" --trash "$work/ours" "$work/index.idx")
left=$(find "$work/ours" "$work/gio" -name '*.jpg' | wc -l)
printf '%-24s %10s\n' "photos" "$count" "gio trash s" "$gio_s" "move to trash s" "$ours_s" \
  "left behind" "$left"
awk -v g="$gio_s" -v o="$ours_s" 'BEGIN { printf "%-24s %10.2f  (aim 1.5 or less)\n", "ours / gio trash", o / g }'
