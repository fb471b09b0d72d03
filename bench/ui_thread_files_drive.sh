#!/usr/bin/env bash
# The steps of bench/bench_app_ui_thread_files.sh, run on its X display: starts the program under
# strace and drives it, writing each step's start time (as strace writes times) to $OUT/steps.txt.
set -euo pipefail
trace=$OUT/trace steps=$OUT/steps.txt
: >"$steps"
mark() { echo "$(date +%H:%M:%S.%6N) $1" >>"$steps"; }
# What each step left on disk, so a count of no calls is known to come from steps that did their work.
effects() {
  local rated=0 f
  for f in "$RUN"/trip/* "$RUN"/other/*; do grep -aq 'xmp:Rating' "$f" 2>/dev/null && rated=$((rated + 1)); done
  echo "after $1: trip $(ls "$RUN/trip" | grep -c '^p') p* and $(ls "$RUN/trip" | grep -c '^q') q*, other $(ls "$RUN/other" | wc -l) files, $rated rated" >>"$OUT/effects.txt"
}
: >"$OUT/effects.txt"
shot() { if [ "$SHOTS" = 1 ]; then import -window root "$OUT/$1.png" 2>/dev/null || true; fi; }

XDG_DATA_HOME=$RUN/data XDG_CONFIG_HOME=$RUN/config XDG_CACHE_HOME=$RUN/cache NO_AT_BRIDGE=1 \
  strace -f -tt -y -qq -e trace=%file,%desc -e signal=none -o "$trace" \
  "$PROGRAM" "$RUN/other" "$RUN/trip" >"$OUT/program.log" 2>&1 &
tracer=$!
mark start
program=
for _ in $(seq 600); do
  program=$(pgrep -P "$tracer" | head -n1 || true)
  [ -n "$program" ] && break
  sleep 0.05
done
[ -n "$program" ] || { echo "the program did not start" >&2; exit 1; }

# Until the program has used at most 30 ms of processor time in each of two seconds in a row.
cpu() { awk '{ print $14 + $15 }' "/proc/$program/stat" 2>/dev/null || echo 0; }
quiet() {
  local before now calm=0 tick
  tick=$(getconf CLK_TCK)
  before=$(cpu)
  for _ in $(seq "${1:-300}"); do
    sleep 1
    kill -0 "$program" 2>/dev/null || return 1
    now=$(cpu)
    if [ $(((now - before) * 1000 / tick)) -le 30 ]; then calm=$((calm + 1)); else calm=0; fi
    before=$now
    [ $calm -ge 2 ] && return 0
  done
  return 1
}

window=
for _ in $(seq 1200); do
  window=$(xdotool search --onlyvisible --pid "$program" 2>/dev/null | tail -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no window" >&2; exit 1; }
quiet 600
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
# Places in the window are taken from where the window manager put it (the window of 1024 x 743
# the program opens with at first, on a screen of 1600 x 1200).
eval "$(xdotool getwindowgeometry --shell "$window")"
wx=$X wy=$Y
click() { xdotool mousemove $((wx + $1)) $((wy + $2)) click 1; }
shot 1-opened

mark keys
xdotool key --clearmodifiers ctrl+a
quiet
for k in $(seq "$KEYS"); do
  xdotool key $(((k - 1) % 5 + 1))
  sleep 0.2
done
quiet
shot 2-rated
effects keys

# The view modes over the selected photos: Compare, Flow, the slideshow (which plays on, so it is
# watched for a few seconds rather than until the program is quiet, and left by Escape) and the
# grid again.
mark compare
xdotool key shift+c
quiet
shot 2a-compare

mark flow
xdotool key shift+f
quiet
shot 2b-flow

mark slideshow
xdotool key ctrl+shift+f
sleep 4
shot 2c-slideshow
xdotool key Escape
quiet

mark grid
xdotool key shift+g
quiet
# The flow view selected its one photo: every photo again for the rename.
xdotool key --clearmodifiers ctrl+a
quiet
shot 2d-grid

mark rename
xdotool key ctrl+shift+F8
quiet
shot 3-rename-dialog
# "p" becomes "q": the find box, the replace box, OK.
click 549 121
xdotool type --delay 50 p
click 549 157
xdotool type --delay 50 q
shot 4-rename-filled
click 721 227
quiet
shot 5-renamed
effects rename
# The message that tells the renames is answered.
xdotool key Return
quiet

mark undo-rename
xdotool key ctrl+z
quiet
shot 6-rename-undone
effects undo-rename

mark move
# A selected photo (the grid's first) onto the other folder's stack in the stacks panel.
read -r from_x from_y to_x to_y <<<"${DRAG:-284 148 95 303}"
from_x=$((wx + from_x)) from_y=$((wy + from_y)) to_x=$((wx + to_x)) to_y=$((wy + to_y))
xdotool mousemove "$from_x" "$from_y" mousedown 1
for s in $(seq 1 10); do
  xdotool mousemove $((from_x + (to_x - from_x) * s / 10)) $((from_y + (to_y - from_y) * s / 10))
  sleep 0.05
done
xdotool mouseup 1
quiet
shot 7-moved
effects move

mark undo-move
xdotool key ctrl+z
quiet
shot 8-move-undone
effects undo-move

mark end
kill -TERM "$program"
wait "$tracer" || true
