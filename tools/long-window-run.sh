#!/usr/bin/env bash
# A long scripted run of the real program, as a person clicking through its menus would: every
# dialog of the menus opened and closed again and again, the GTK file choosers among them, for
# the given number of minutes (20 by default), then File > Exit. The program runs with
# G_DEBUG=fatal-criticals on a private Xvfb display managed by openbox, driven by xdotool. The run
# passes when the program exits by itself with code 0 and its error output holds no CRITICAL or
# WARNING line. Not part of tools/test.sh: it takes its minutes.
#
#   bash tools/long-window-run.sh [minutes] [program]
#
# LONG_RUN_KEEP=folder keeps the program's error output, the step log and a screenshot of each
# round there. The run never types into GTK's own file chooser location field (whose CRITICAL is
# GTK's own): the choosers are closed with Escape.
set -uo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-20}
program=${2:-build/app/tamor}
[ -x "$program" ] || { echo "no program at $program: build the tamor target first" >&2; exit 2; }
for tool in Xvfb openbox xdotool convert exiftool import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (tools/install-deps.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
keep=${LONG_RUN_KEEP:-}
[ -z "$keep" ] || mkdir -p "$keep"
xvfb_pid='' wm_pid='' app_pid=''
finish() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# A display number no other server holds.
display=''
for n in $(seq 140 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 2; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!

# A home of the run's own, with a folder of dated photos and a GPS track over them.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$HOME/Pictures"
photos=$HOME/Pictures/Trip
mkdir -p "$photos"
for i in 1 2 3 4 5 6; do
  convert -size 640x480 "plasma:fractal" -seed "$i" "$photos/IMG_000$i.jpg" 2>/dev/null ||
    convert -size 640x480 "xc:rgb($((i * 40)),90,140)" "$photos/IMG_000$i.jpg"
done
exiftool -q -overwrite_original -Make=Canon -Model="EOS 5D" "-DateTimeOriginal=2024:05:01 10:05:00" "$photos"
cat >"$HOME/Pictures/walk.gpx" <<'EOF'
<?xml version="1.0"?><gpx version="1.1"><trk><trkseg>
<trkpt lat="48.858222" lon="2.2945"><ele>35</ele><time>2024-05-01T10:00:00Z</time></trkpt>
<trkpt lat="48.86" lon="2.30"><ele>36</ele><time>2024-05-01T10:30:00Z</time></trkpt>
</trkseg></trk></gpx>
EOF

export G_DEBUG=fatal-criticals GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 TZ=UTC
errors=$work/stderr.log
steps=$work/steps.log
"$program" "$photos" >"$work/stdout.log" 2>"$errors" &
app_pid=$!

window=''
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^TAMOR' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "the program's window never showed"; cat "$errors"; exit 1; }
# The dialogs' buttons are found at fixed points: the window at the screen's corner, at its size.
sleep 2
for _ in 1 2 3; do
  xdotool windowmove "$window" 0 0 windowsize "$window" 1200 900
  sleep 1
done

alive() { kill -0 "$app_pid" 2>/dev/null; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.25; }
# The menu bar's first title, in the window's client area.
open_menu() {  # position of the title (0 = File), then how many items down
  local title=$1 down=$2
  xdotool mousemove --window "$window" 18 12 click 1
  sleep 0.3
  for _ in $(seq "$title"); do key Right; done
  for _ in $(seq "$down"); do key Down; done
  key Return
}
# Whatever the step opened goes: a box, a chooser, a popover and most dialogs take Escape.
close_all() {
  local i
  for i in 1 2 3; do key Escape; done
}
# A modal dialog tints the window: the toolbar's yellow folder icon goes dark.
tinted() {
  local red
  red=$(convert x:root -crop 1x1+32+74 -format '%[fx:int(255*r)]' info: 2>/dev/null)
  [ "${red:-255}" -lt 100 ]
}
log() { echo "$(date -u +%T) $*" >>"$steps"; }

# The menus' dialogs as (title position, items down among the enabled ones, name, and for the
# dialogs that Escape leaves open the screen point of their Cancel or Close button). Positions
# follow the menu bar: File 0, Edit 1, View 2, Stack 3, Photo 4, Metadata 5, Tools 6, Help 7.
dialogs=(
  "0 2 open-catalog-chooser"
  "0 5 save-catalog-as-chooser"
  "0 6 add-folder-chooser"
  "0 7 add-folder-and-sub-folders-chooser"
  "0 8 reorganize-photos 816 304"
  "0 9 copy-to-chooser"
  "0 10 move-to-chooser"
  "0 11 export 664 374"
  "1 6 preferences 684 348"
  "3 2 new-smart-stack"
  "4 1 bad-exposure 804 244"
  "5 1 quick-iptc"
  "5 2 complete-iptc"
  "5 3 geotag-gpx"
  "5 4 geotag-from-photo"
  "5 5 geotag-by-values"
  "6 1 color-label-editor"
  "6 2 iptc-template-editor 944 540"
  "6 3 renaming-rules-editor 956 348"
  "6 4 batch-renaming 720 266"
  "6 6 advanced-search"
)

# The photos selected, so that every photo command is offered.
xdotool mousemove --window "$window" 600 450 click 1
key ctrl+a

start=$(date +%s)
end=$((start + minutes * 60))
round=0
stuck=0
while [ "$(date +%s)" -lt "$end" ] && alive; do
  round=$((round + 1))
  for d in "${dialogs[@]}"; do
    read -r title down name cancel_x cancel_y <<<"$d"
    alive || break
    log "round $round: $name"
    open_menu "$title" "$down"
    sleep 1
    if [ "$name" = geotag-gpx ]; then
      # Browse... and its chooser cancelled, then the Advance popover opened and closed (the
      # dialog hangs centred from the top of the window, which stands at the screen's corner).
      xdotool mousemove --window "$window" 525 92 click 1
      sleep 1.5
      key Escape
      sleep 0.5
      xdotool mousemove --window "$window" 797 93 click 1
      sleep 0.8
      xdotool mousemove --window "$window" 797 93 click 1
      sleep 0.5
    fi
    [ -z "$keep" ] || [ "$round" -gt 1 ] || import -window root "$keep/$name.png" 2>/dev/null
    close_all
    if tinted && [ -n "${cancel_x:-}" ]; then
      xdotool mousemove "$cancel_x" "$cancel_y" click 1
      sleep 0.5
    fi
    if tinted; then
      log "round $round: $name left a dialog open"
      stuck=$((stuck + 1))
    fi
  done
  [ -z "$keep" ] || import -window root "$keep/round.png" 2>/dev/null
done

ran=$(( $(date +%s) - start ))
status=0
if alive; then
  log "File > Exit"
  close_all
  # Exit is the File menu's last item.
  xdotool mousemove --window "$window" 18 12 click 1
  sleep 0.3
  key Up
  key Return
  # The catalog holds the folder opened at the start: the box that asks whether to save it is
  # answered Don't Save.
  for _ in $(seq 15); do alive || break; sleep 0.2; done
  if alive; then xdotool mousemove 692 244 click 1; fi
  for _ in $(seq 300); do alive || break; sleep 0.2; done
  if alive; then
    echo "the program did not end after File > Exit"
    status=1
    kill "$app_pid"
  fi
  wait "$app_pid"
  code=$?
else
  wait "$app_pid"
  code=$?
  echo "the program ended by itself during the run"
  status=1
fi
app_pid=''
complaints=$(grep -cE 'CRITICAL|WARNING' "$errors" || true)
[ -z "$keep" ] || cp "$errors" "$steps" "$keep/" 2>/dev/null
echo "ran ${ran}s ($round rounds of ${#dialogs[@]} dialogs, $stuck left open), exit code $code," \
  "$complaints CRITICAL/WARNING lines"
grep -E 'CRITICAL|WARNING' "$errors" | head -20
[ "$code" -eq 0 ] && [ "$complaints" -eq 0 ] && [ "$status" -eq 0 ]
