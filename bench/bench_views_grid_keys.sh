#!/usr/bin/env bash
# The Right key in a grid of 10,000 photos in the whole application on its GTK window under Xvfb
# and openbox: at the start, after many held steps and after opening every menu 10 times.
#
#   bash bench/bench_views_grid_keys.sh [held steps, default 1000] [build folder, default build-bench] [rounds, default 3] [settled steps, default 300] [cycles, default 2]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${2:-build-bench}
if [ "$build" = build-bench ]; then
  cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j3 --target bench_views_grid_keys skins >/dev/null
work=$build/grid-keys
mkdir -p "$work"
uptime
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  # Until openbox has announced itself on the root window.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  "$@" && rc=0 || rc=$?
  kill $wm
  exit $rc' _ "$build/bench/bench_views_grid_keys" "$PWD/$build/app" "$PWD/$work" "${1:-1000}" 10 "${4:-300}" "${3:-3}" "${5:-2}"
uptime
