#!/usr/bin/env bash
# The grid benchmark's peak memory, this tree's build beside an older revision's on the same
# photos in one run: ROUNDS rounds (5 by default), old and new in turn, then this build once more
# per round as the main window runs it, with the filmstrip and histogram panel taking small copies
# of the decodes. Prints each run's peaks (after the first screen, after scrolling, the whole run),
# the median of each build's whole-run peak, and the medians' ratios to the old build's.
#   bash bench/views_grid_memory.sh [OLD REVISION, default main] [PHOTOS, default 10000]
# The photos and the old build are kept in build-bench between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
old_rev=${1:-main}
count=${2:-10000}
rounds=${ROUNDS:-5}
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j4 --target bench_views_grid skins >/dev/null
new=build-bench/bench/bench_views_grid
# The old revision's tree, built on its own with its own benchmark (which reads no option).
. bench/old_build.sh
old=$(old_build "$old_rev" old "bench_views_grid skins")/bench/bench_views_grid
photos=build-bench/grid-photos
mkdir -p "$photos"
# A first run, not counted: it makes the photos, whose writing would raise its peak.
"$new" "$photos" "$count" >/dev/null

peaks() {  # the three peaks of one run's output, in MB
  awk '/^items and first screen/ { for (i = 1; i <= NF; ++i) if ($i == "MB") first = $(i - 1) }
       /^peak memory after scrolling/ { scrolled = $5 }
       /^peak memory [0-9]/ { whole = $3 }
       END { print first, scrolled, whole }' <<<"$1"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A whole
printf '%-6s %-13s %12s %15s %10s\n' round build first_screen after_scrolling whole_run
for ((r = 1; r <= rounds; ++r)); do
  for build in old new taken; do
    case $build in
      old) out=$("$old" "$photos" "$count") ;;
      new) out=$("$new" "$photos" "$count") ;;
      taken) out=$("$new" --copies-taken "$photos" "$count") ;;
    esac
    read -r first scrolled all <<<"$(peaks "$out")"
    printf '%-6s %-13s %12s %15s %10s\n' "$r" "$build" "$first" "$scrolled" "$all"
    whole[$build]+="$all "
  done
done
old_median=$(tr ' ' '\n' <<<"${whole[old]}" | grep . | median)
for build in old new taken; do
  m=$(tr ' ' '\n' <<<"${whole[$build]}" | grep . | median)
  printf 'whole-run peak, median of %d: %-6s %6s MB, ratio to old %.3f\n' "$rounds" "$build" "$m" \
    "$(awk -v a="$m" -v b="$old_median" 'BEGIN { print a / b }')"
done
