#!/usr/bin/env bash
# Browsing in the whole application on its GTK window under Xvfb and openbox: the flow view over
# 24 MP JPEGs beside djpeg, the Right key in a grid of 10,000, the same after many steps and after
# opening every menu 10 times, the menus' mirroring cost per step, and the grid and flow steps with
# every panel on and the time until the panels show the new photo. The window is 1600 x 1000.
#
#   bash bench/bench_views_browse_app.sh [grid steps, default 1000]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j3 --target bench_views_browse_app skins >/dev/null
work=build-bench/browse-app
mkdir -p "$work"
echo "load at start: $(uptime)"
xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  # Until openbox has announced itself on the root window.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  "$@" && rc=0 || rc=$?
  kill $wm
  exit $rc' _ build-bench/bench/bench_views_browse_app "$PWD/build-bench/app" "$PWD/$work" "${1:-1000}"
echo "load at end: $(uptime)"
