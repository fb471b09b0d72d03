#!/usr/bin/env bash
# Opening and saving a catalog of many photos in many albums, against reading each album with a
# scan of its own. With OLD_BUILD set to another build tree (an earlier version's bench build),
# its bench_catalog_open makes and opens the same catalog too, in turns with ours (ROUNDS rounds,
# default 3, the order swapped every other round; ours leaves its peer out then), and the medians
# of both opens and their ratio new / old are printed.
#
#   [OLD_BUILD=/path/to/build-bench] bash bench/catalog_open.sh [photos, default 100000] [albums, default 200] [folder, default /tmp]
set -euo pipefail
cd "$(dirname "$0")/.."
photos=${1:-100000}
albums=${2:-200}
folder=${3:-/tmp}
old_build=${OLD_BUILD:-}
rounds=${ROUNDS:-3}
if [ -n "$old_build" ] && [ ! -x "$old_build/bench/bench_catalog_open" ]; then
  echo "no $old_build/bench/bench_catalog_open" >&2
  exit 1
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target bench_catalog_open >/dev/null
if [ -z "$old_build" ]; then
  build-bench/bench/bench_catalog_open "$photos" "$albums" "$folder"
  exit
fi

# The best of its three opens, as the bench prints it ("open (one pass)   S s  (N photos)"), and
# the open's check of the pages it does not read, where the build prints it.
open_seconds() {  # build tree, then environment assignments
  local build=$1
  shift
  env "$@" "$build/bench/bench_catalog_open" "$photos" "$albums" "$folder" |
    awk '/^open \(/ { o = $4 } /^open: unread pages checked/ { c = $5 } END { print o "/" (c == "" ? "-" : c) }'
}
new_runs=() old_runs=()
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then
    new_runs+=("$(open_seconds build-bench NO_PEER=1)") old_runs+=("$(open_seconds "$old_build")")
  else
    old_runs+=("$(open_seconds "$old_build")") new_runs+=("$(open_seconds build-bench NO_PEER=1)")
  fi
done
python3 - "$photos" "$albums" "$old_build" "${new_runs[*]}" "${old_runs[*]}" <<'PY'
import statistics, sys
photos, albums, old = sys.argv[1], sys.argv[2], sys.argv[3]
new_runs, old_runs = ([r.split("/") for r in a.split()] for a in sys.argv[4:6])
new_s = statistics.median(float(o) for o, _ in new_runs)
old_s = statistics.median(float(o) for o, _ in old_runs)
checks = [float(c) for _, c in new_runs if c != "-"]
print(f"the same catalog of {photos} photos in {albums} albums, this build against {old} in turns,")
print(f"median of {len(new_runs)} rounds of the best of three opens:")
print(f"  this build  open {new_s:8.3f} s   (rounds: {' '.join(o for o, _ in new_runs)})")
if checks:
    print(f"    of which the check of the pages the open does not read {statistics.median(checks):.4f} s")
print(f"  old build   open {old_s:8.3f} s   (rounds: {' '.join(o for o, _ in old_runs)})")
print(f"  new / old        {new_s / old_s:8.3f}")
PY
