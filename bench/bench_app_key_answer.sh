#!/usr/bin/env bash
# The time from a rating key until the window answers again, in the real program on its GTK window
# under Xvfb and openbox, for two builds on the same photos: one and 40 selected JPEGs of 6000 x 4000
# (about 12 MB each) and 1,000 selected small JPEGs (800 x 533), on the local disk, on a disk slow to
# write (a FUSE passthrough that holds up each write call WRITE_MS and each file or folder sync
# SYNC_MS, as a memory card does) and on a share slow to answer (the same passthrough holding each
# lookup, attribute read, access check, open and folder open SHARE_MS, with no name or attribute
# kept by the kernel between calls, as a network share far away). Prints per case the first key and
# the later keys' median and worst for both builds, whether the aim is met, and whether every photo
# ended at the last key's rating. See bench/bench_app_key_answer.cpp for what is timed.
#
#   [BEFORE=.../app/tamor] [AFTER=.../app/tamor|none] bash bench/bench_app_key_answer.sh [keys, default 20] [keys for 40 photos on the slow disk and the share, default 6]
#
# BEFORE defaults to revision 1828db9's program, built once in build-bench/key-answer-1828db9
# (BEFORE_REV names another); AFTER to this tree's, built in build-bench; AFTER=none measures
# BEFORE alone. WRITE_MS (default 2) and SYNC_MS (default 200) set the slow disk's delays, SHARE_MS
# (default 20) the share's; SLOW=0 or SHARE=0 leaves either out (they need /dev/fuse and root, or
# fusermount3). KEYS_THOUSAND (default 4) sets the keys for 1,000 photos; CASES runs only the cases
# whose names hold one of its parts, separated by ';' (e.g. CASES="40 photos;1000 photos, share").
# The photos and the programs' folders lie in a temporary folder under TMPDIR (default /var/tmp, on
# the local disk), removed at the end unless KEEP=1. SHOTS=FOLDER keeps the screen after the
# selection and once the photos settled, for each run. The keys' single times go to LOG (default
# build-bench/key-answer.log), so that runs side by side keep theirs apart.
set -euo pipefail
cd "$(dirname "$0")/.."
keys=${1:-20} keys_many_slow=${2:-6}
write_ms=${WRITE_MS:-2} sync_ms=${SYNC_MS:-200} share_ms=${SHARE_MS:-20}
if [ -n "${SHOTS:-}" ]; then
  mkdir -p "$SHOTS"
  SHOTS=$(realpath "$SHOTS")
  export SHOTS
fi
cmake -S . -B build-bench -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(bench_app_key_answer)
[ "${SLOW:-1}" = 0 ] && [ "${SHARE:-1}" = 0 ] || targets+=(bench_slow_disk)
[ -n "${AFTER:-}" ] || targets+=(tamor skins)
nice cmake --build build-bench -j4 --target "${targets[@]}" >/dev/null

after=${AFTER:-$PWD/build-bench/app/tamor}
[ "$after" = none ] && after=
before=${BEFORE:-}
if [ -z "$before" ]; then
  . bench/old_build.sh
  tree=$(old_build "${BEFORE_REV:-1828db9}" key-answer "tamor skins")
  before=$PWD/$tree/app/tamor
fi

run=$(mktemp -d "${TMPDIR:-/var/tmp}/tamor-key-answer.XXXXXX")
fuse_pid= share_pid=
cleanup() {
  if [ -n "$fuse_pid" ]; then
    fusermount3 -u "$run/slow" 2>/dev/null || umount -l "$run/slow" 2>/dev/null || true
    kill "$fuse_pid" 2>/dev/null || true
    wait "$fuse_pid" 2>/dev/null || true
    grep "^slow disk:" "$run/slow-disk.log" || true
  fi
  if [ -n "$share_pid" ]; then
    fusermount3 -u "$run/share" 2>/dev/null || umount -l "$run/share" 2>/dev/null || true
    kill "$share_pid" 2>/dev/null || true
    wait "$share_pid" 2>/dev/null || true
    grep "^slow disk:" "$run/share.log" | sed 's/^slow disk:/share:/' || true
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept: $run"; else rm -rf "$run"; fi
}
trap cleanup EXIT

slow=- slow_what=
if [ "${SLOW:-1}" != 0 ]; then
  mkdir -p "$run/slow-backing" "$run/slow"
  build-bench/bench/bench_slow_disk "$write_ms" "$sync_ms" "$run/slow-backing" "$run/slow" -f 2>"$run/slow-disk.log" &
  fuse_pid=$!
  for _ in $(seq 200); do
    mountpoint -q "$run/slow" && break
    sleep 0.05
  done
  if mountpoint -q "$run/slow"; then
    slow=$run/slow
    slow_what="a FUSE passthrough of the local disk holding each write call ${write_ms} ms and each fsync/fdatasync/folder sync ${sync_ms} ms"
  else
    echo "the slow disk could not be mounted (see below); local disk only" >&2
    cat "$run/slow-disk.log" >&2
  fi
fi

share=- share_what=
if [ "${SHARE:-1}" != 0 ]; then
  mkdir -p "$run/share-backing" "$run/share"
  LOOKUP_MS=$share_ms build-bench/bench/bench_slow_disk 0 0 "$run/share-backing" "$run/share" -f 2>"$run/share.log" &
  share_pid=$!
  for _ in $(seq 200); do
    mountpoint -q "$run/share" && break
    sleep 0.05
  done
  if mountpoint -q "$run/share"; then
    share=$run/share
    share_what="a FUSE passthrough of the local disk answering each lookup, attribute read, access check, open and folder open after ${share_ms} ms, nothing kept between calls"
  else
    echo "the share could not be mounted (see below); left out" >&2
    cat "$run/share.log" >&2
  fi
fi
export SLOW_BACKING=$run/slow-backing SHARE=$share SHARE_BACKING=$run/share-backing SHARE_WHAT=$share_what

echo "load at start: $(uptime)"
xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  # Until openbox has announced itself on the root window.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  "$@" && rc=0 || rc=$?
  kill $wm
  exit $rc' _ build-bench/bench/bench_app_key_answer "$run" "$slow" "$slow_what" "$keys" "$keys_many_slow" "$before" ${after:+"$after"} \
  2>"${LOG:-build-bench/key-answer.log}"
echo "load at end: $(uptime)"
