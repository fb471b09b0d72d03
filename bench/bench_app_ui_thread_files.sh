#!/usr/bin/env bash
# Every file-system call the window's thread makes naming a photo or a data file, while a person
# works: the real program under strace (-f, the file and descriptor calls, descriptors shown with
# their paths) on its GTK window under Xvfb and openbox, driven through XTest by xdotool:
#
#   keys       Ctrl+A and rating keys 1 to 5 in turn on the selected photos
#   compare    the Compare view (Shift+C) over the selected photos
#   flow       the Flow view (Shift+F)
#   slideshow  the slideshow (Ctrl+Shift+F), watched for four seconds and left by Escape
#   grid       the grid again (Shift+G), and every photo selected again (Ctrl+A)
#   rename     Batch Renaming (given a shortcut by the run's own TAMOR_commands.xml): "p" becomes
#              "q" in every selected photo's name
#   undo       Ctrl+Z of that rename
#   move       the selected photos dragged onto the other folder's stack in the stacks panel: Move
#              Files
#   undo move  Ctrl+Z of that move
#
# The window's thread is the process's first thread (its id is the process id). A call counts when
# a path it names, or the path of a descriptor it is given, lies in the photos' folders, in TAMOR's
# data folder ($XDG_DATA_HOME/TAMOR, with the catalog and the search index) or in its settings
# folder ($XDG_CONFIG_HOME/TAMOR). Prints the count by step, call and kind of path, and the calls of
# each step after the start (the lead's aim: none). The start, opening the folders, is counted
# apart.
#
#   [PROGRAM=.../app/tamor] [PHOTOS=40] [KEYS=5] bash bench/bench_app_ui_thread_files.sh
#
# PROGRAM defaults to this tree's program, built in build-bench. The photos (small JPEGs made by
# ImageMagick) and the program's folders lie in a temporary folder under TMPDIR (default /var/tmp),
# removed at the end unless KEEP=1; the trace and the screens of each step (SHOTS=1) stay in
# build-bench/ui-thread-files/.
set -euo pipefail
cd "$(dirname "$0")/.."
photos=${PHOTOS:-40} keys=${KEYS:-5}
out=$PWD/build-bench/ui-thread-files
mkdir -p "$out"
rm -f "$out"/*.png "$out"/trace* "$out"/steps.txt
if [ -z "${PROGRAM:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  nice cmake --build build-bench -j4 --target tamor skins >/dev/null
  PROGRAM=$PWD/build-bench/app/tamor
fi
for tool in strace xdotool Xvfb openbox convert python3; do
  command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

run=$(mktemp -d "${TMPDIR:-/var/tmp}/tamor-ui-files.XXXXXX")
cleanup() { if [ "${KEEP:-0}" = 1 ]; then echo "kept: $run"; else rm -rf "$run"; fi; }
trap cleanup EXIT
mkdir -p "$run/trip" "$run/other" "$run/data" "$run/config/TAMOR" "$run/cache"
for i in $(seq -w 1 "$photos"); do
  convert -size 800x533 "gradient:#$((RANDOM % 9))0$((RANDOM % 9))0a0-#20$((RANDOM % 9))0c0" -quality 85 "$run/trip/p$i.jpg"
done
# One photo in the other folder, so that it opens as a stack of its own.
convert -size 800x533 gradient:navy-gold -quality 85 "$run/other/x01.jpg"
# Batch Renaming has no shortcut of its own: this run's overlay gives it Ctrl+Shift+F8.
cat >"$run/config/TAMOR/TAMOR_commands.xml" <<'EOF'
<?xml version="1.0"?>
<commands><cmd_batch_renaming shortcut="&lt;ctrl&gt;&lt;shift&gt;&lt;F8&gt;"/></commands>
EOF

export RUN=$run OUT=$out PROGRAM KEYS=$keys SHOTS=${SHOTS:-0}
xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  bash bench/ui_thread_files_drive.sh && rc=0 || rc=$?
  kill $wm
  exit $rc'

python3 bench/ui_thread_files_count.py "$out/trace" "$out/steps.txt" "$run"
echo
cat "$out/effects.txt"
