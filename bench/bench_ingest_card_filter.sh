#!/usr/bin/env bash
# "Untransfered Files" on a fake card of 5,000 photos with a transferred-files record of 50,000
# rows: Download pressed to the request started, through the card dialog, beside `find` listing
# the same tree in the same run, with the ratio.
#   bash bench/bench_ingest_card_filter.sh              5000 photos, 50000 rows
#   bash bench/bench_ingest_card_filter.sh 1000 10000   a quick run
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-5000}
rows=${2:-50000}
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_ingest_card_filter skins >/dev/null
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tamor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
build-bench/bench/bench_ingest_card_filter "$work" build-bench/app/skin "$count" "$rows"
