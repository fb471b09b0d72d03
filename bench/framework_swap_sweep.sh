#!/usr/bin/env bash
# What a save of a settings file costs beside 0 and RECORDS records of photo swaps whose process
# ended (bench_framework_swap_sweep), and, where strace is installed, the system calls of one save
# and of one sweep beside them after the run's first save: those of SAVES more less those of one,
# divided by SAVES.
#
#   bash bench/framework_swap_sweep.sh [records, default 1000] [saves, default 200] [folder, default /tmp]
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000}
saves=${2:-200}
folder=${3:-/tmp}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF >/dev/null
cmake --build build-bench -j3 --target bench_framework_swap_sweep >/dev/null
bin=build-bench/bench/bench_framework_swap_sweep
echo "load: $(uptime)"
"$bin" "$records" "$saves" "$folder"
command -v strace >/dev/null || exit 0
calls() {  # what, how many; the system calls of the run's own process, not of the record makers
  COUNT=$1 strace -c -o /dev/stdout "$bin" "$records" "$2" "$folder" | awk '$NF == "total" { print $4 }'
}
for what in saves sweeps; do
  one=$(calls "$what" 1)
  more=$(calls "$what" $((saves + 1)))
  awk -v a="$one" -v b="$more" -v n="$saves" -v r="$records" -v w="${what%s}" \
    'BEGIN { printf "system calls of a %s beside %d ended photo records, after the first save: %.1f\n", w, r, (b - a) / n }'
done
