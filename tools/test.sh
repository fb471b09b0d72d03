#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test.
# Fails when a build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every stage's wall-clock and CPU seconds (user and system time of its processes), shown at the
# end of the run whether it passed or not. Stages that overlap (a build in the background while
# tests run) each show their own; their start tells where they lie in the run. The log folder and
# the run's start carry over into the run under a virtual X display.
if [ -z "${TAMOR_TEST_LOGS:-}" ]; then
  TAMOR_TEST_LOGS=$(mktemp -d)
  TAMOR_TEST_START=$EPOCHREALTIME
  export TAMOR_TEST_LOGS TAMOR_TEST_START
  first_invocation=1
fi
logs=$TAMOR_TEST_LOGS
record_stage() {  # name, start, end; its CPU seconds are in $logs/<name>.cpu, from `times`
  echo "$1 $2 $3" >>"$logs/stages"
}
show_stages() {
  [ -f "$logs/stages" ] || return 0
  echo "== stage times, $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)," \
    "free at the end: $(df -Ph . | awk 'NR == 2 { print $4 }') here, $(df -Ph "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }') in ${TMPDIR:-/tmp}"
  local name start end cpu
  printf '%-26s %7s %7s %7s\n' stage "starts" "wall s" "CPU s"
  while read -r name start end; do
    # The second line of `times`, its children's: "1m2.500s 0m3.250s", user then system.
    cpu=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); s += p[1] * 60 + p[2] } printf "%.0f", s }' \
      "$logs/$name.cpu" 2>/dev/null || echo '?')
    awk -v n="$name" -v s="$start" -v e="$end" -v r="$TAMOR_TEST_START" -v c="$cpu" \
      'BEGIN { printf "%-26s %7.0f %7.0f %7s\n", n, s - r, e - s, c }'
  done <"$logs/stages"
  awk -v r="$TAMOR_TEST_START" -v now="$EPOCHREALTIME" 'BEGIN { printf "%-26s %7s %7.0f\n", "whole run", "", now - r }'
}
# Runs a stage in the foreground and records its times; a failing stage still ends the run.
stage() {  # name, command...
  local name=$1 start=$EPOCHREALTIME status=0
  shift
  ( trap 'times >"$logs/$name.cpu"' EXIT; "$@" || exit $? ) || status=$?
  record_stage "$name" "$start" "$EPOCHREALTIME"
  return $status
}

# A run from a fresh clone takes about this much disk at its peak (the three build folders, the
# fuzz corpora, the tests' files and the logs); folders already built need only what changed. A
# disk short of it is named at the start, in one line, but the run still tries: the figure is an
# estimate, not a limit.
peak_mb=2000
free_check() {
  local free_mb built_mb
  free_mb=$(df -Pm . | awk 'NR == 2 { print $4 }')
  built_mb=$( (du -smc build build-asan build-tsan 2>/dev/null || true) | awk 'END { print $1 + 0 }')
  if [ "$free_mb" -lt $((peak_mb - built_mb)) ]; then
    echo "== warning: ${free_mb} MB free on the disk of $PWD, a run needs about $((peak_mb - built_mb)) MB more:" \
      "it may stop when the disk fills"
  fi
}
[ -z "${first_invocation:-}" ] || free_check
[ -z "${first_invocation:-}" ] || stage install-deps bash tools/install-deps.sh

jobs=$(nproc)
# Most tests spend their time waiting on a child program, a local server or an X server, so more
# of them run at once than there are cores; each runs in a process of its own, or with a few others
# of its suite where a process's start would cost more than the tests (tests/add_test_groups.cmake).
test_jobs=$(( jobs * 2 > 8 ? jobs * 2 : 8 ))

# Window tests need an X display: give them a virtual one when none is there.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null && [ -z "${TAMOR_UNDER_XVFB:-}" ]; then
  export TAMOR_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

configure() {  # build-dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}
# The tests' temporary files go to a folder of the run's own, removed with it even when a test
# crashed before removing its own. A passing test removes what it made, so whatever a stage leaves
# there fails it. GTK keeps its settings (a file chooser's last folder, ...) in memory rather than
# in the user's own settings, and no accessibility bus is started for the program the tests run.
# Like the system's, anyone may write in it: some tests take away root's permissions for a step.
tests_tmp=$(mktemp -d)
chmod 1777 "$tests_tmp"
declare -A build_pids=()
stop_builds() {
  local name group
  for name in "${!build_pids[@]}"; do
    kill -0 "${build_pids[$name]}" 2>/dev/null || continue
    group=$(cat "$logs/$name.group" 2>/dev/null) || continue
    kill -- "-$group" 2>/dev/null || true
  done
}
trap 'stop_builds; show_stages; cat "$logs/slowest" 2>/dev/null; rm -rf "$logs" "$tests_tmp"' EXIT
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
left_in_tmp() {  # stage
  local left
  left=$(ls -A "$tests_tmp")
  [ -n "$left" ] || return 0
  echo "== $1 left these in the temporary folder: $(echo $left)"
  rm -rf "${tests_tmp:?}"/* "${tests_tmp:?}"/.[!.]* 2>/dev/null || true
  return 1
}
# A test's time limit, unless it names its own (a TIMEOUT property).
test_limit=300
run_tests() {  # build-dir, ctest args...
  local dir=$1 status=0 log; shift
  log=$(mktemp "$logs/ctest.XXXXXX")
  TMPDIR=$tests_tmp ctest --test-dir "$dir" --output-on-failure -j"$test_jobs" --timeout $test_limit -O "$log" "$@" ||
    status=$?
  slowest_tests "$dir" "$log" "$dir $*"
  left_in_tmp "the tests of $dir" || [ $status -ne 0 ] || status=1
  return $status
}
# The ten slowest tests of each ctest run with their limits, shown at the end of the run: how near
# its limit a test came on this machine, at this load, whether it passed or not.
slowest_tests() {  # build-dir, ctest's log, heading
  python3 - "$@" $test_limit >>"$logs/slowest" 2>/dev/null <<'EOF' || true
import json, re, subprocess, sys
folder, log, heading, default = sys.argv[1:5]
limits = {}
shown = subprocess.run(["ctest", "--test-dir", folder, "--show-only=json-v1"], capture_output=True, text=True)
for test in json.loads(shown.stdout).get("tests", []):
    for p in test.get("properties", []):
        if p["name"] == "TIMEOUT":
            limits[test["name"]] = p["value"]
rows = []
for line in open(log, errors="replace"):
    m = re.match(r"\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(.*?)\s+([\d.]+) sec", line)
    if m:
        rows.append((float(m[3]), m[1], m[2].strip("*")))
rows.sort(reverse=True)
print(f"== the ten slowest tests of {heading.strip()[:60]}: seconds, limit, result, test")
for seconds, name, result in rows[:10]:
    print(f"{seconds:8.1f} {float(limits.get(name, default)):6.0f}  {result:8} {name}")
EOF
}
# A build in the background at the lowest priority, into a log: it takes the cores only while the
# tests in the foreground wait on their children, servers and X displays. Its status comes back
# through `wait` rather than a file, so a full disk cannot leave the run waiting for a status that
# was never written. The build is a process group of its own, so that a run that ends before it
# (a failed stage, an interrupt) ends it too, with the compilers it started, instead of leaving it
# building into a folder the next run builds in.
background_build() {  # name, command...
  local name=$1; shift
  (
    start=$EPOCHREALTIME
    status=0
    setsid nice -n 19 "$@" >"$logs/$name.log" 2>&1 &
    echo $! >"$logs/$name.group" 2>/dev/null || true
    wait $! || status=$?
    times >"$logs/$name.cpu" 2>/dev/null || true
    record_stage "$name" "$start" "$EPOCHREALTIME" 2>/dev/null || true
    exit $status
  ) &
  build_pids[$name]=$!
}
# Waits for a background build and shows its output; fails when it failed. It runs in this shell,
# not in a stage's subshell: only the shell that started the build can wait for it.
finish_build() {  # stage, name
  local stage=$1 name=$2 start=$EPOCHREALTIME status=0
  wait "${build_pids[$name]}" || status=$?
  printf '0m0s 0m0s\n0m0s 0m0s\n' >"$logs/$stage.cpu"
  record_stage "$stage" "$start" "$EPOCHREALTIME"
  echo "== $name"
  cat "$logs/$name.log" 2>/dev/null || true
  return $status
}

# Line tables only: the sanitizers' and GoogleTest's reports keep their files and lines, and the
# optimised configurations build in about a third less time.
echo "== build"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMOR_LINE_TABLES=ON
stage build cmake --build build -j"$jobs"

# The sanitized build is made while the plain tests run, with clang: the same checks, built in half
# the time GCC takes for its unoptimised code. The sanitizers stop at the first fault, so a clean
# run means none was found. The fuzz targets are built in it too, on its own sanitized libraries,
# rather than in a configuration of their own that would compile every library once more.
CC=clang CXX=clang++ configure build-asan -DCMAKE_BUILD_TYPE=Debug -DTAMOR_SANITIZE=ON -DTAMOR_FUZZ=ON \
  -DTAMOR_LINE_TABLES=ON
background_build build-asan cmake --build build-asan -j"$jobs"
stage tests run_tests build
finish_build wait-build-asan build-asan

# ThreadSanitizer: the threading tests (ctest label "threads") and the tests that hand pictures,
# bands, raw decodes, index writes, a catalog read while the window is built and ingest copies
# being flushed across threads; only their targets, and of those only the test files these tests
# are in, are built, which keeps this configuration small.
tsan_files='/threads/|/pix/(bands|jpeg|loader)_test[.]cpp$|/raw/parallel_test[.]cpp$|/catalog/(search_requests|catalog_file)_test[.]cpp$|/ingest/ingest_request_test[.]cpp$'
tsan_tests='^(loader_fixture|band_pipeline|raw_parallel|search_requests|Ingest)[.]|^jpeg_files[.]banded_|^catalog_file[.]a_reading_on_a_thread_'
# Unoptimised: ThreadSanitizer then checks every access the code makes as written (optimising only
# takes some away), its tests run a few seconds either way, and the build takes about a sixth less
# processor time than at -O2; NDEBUG as in the other configurations. With clang, as the sanitized
# build: it compiles these targets unoptimised in half the processor time GCC takes. Each of its
# tests runs in a process of its own, so that the names above choose single tests.
CC=clang CXX=clang++ configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMOR_TSAN=ON -DTAMOR_LINE_TABLES=ON -DTAMOR_TEST_GROUP=1 \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g -DNDEBUG" \
  "-DTAMOR_TEST_FILES=$tsan_files"

# The ThreadSanitizer build is made while the sanitized tests run.
background_build build-tsan-targets cmake --build build-tsan -j"$jobs" \
  --target framework_threads_tests platform_threads_tests pix_tests raw_tests catalog_tests ingest_tests
# A sanitized program that ends with only the suppressed library caches left would still start
# llvm-symbolizer at its exit, on its own large binary, to name the allocator's frame that comes
# before the library's. The suppressions match by library, which needs no symbols, so the tests run
# with addresses in their reports; a leak that no suppression matches still fails its test. The
# tests that failed run once more with symbolized reports, for a log a person can read.
run_sanitized_tests() {
  run_tests build-asan && return 0
  echo "== the sanitized tests that failed, once more with symbolized reports"
  ASAN_OPTIONS=$ASAN_OPTIONS:symbolize=1 run_tests build-asan --rerun-failed || true
  return 1
}
LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 stage tests-asan run_sanitized_tests
finish_build wait-build-tsan build-tsan-targets

# Every parser's fuzz target for a bounded time (clang, libFuzzer); a crash fails the run. A fixed
# seed keeps the test command's mutations the same from run to run; tools/run-fuzz.sh alone
# explores with fresh seeds. Each target is single-threaded, so they run one a core, each for its
# full time.
echo "== fuzz"
run_fuzz() {
  local status=0
  TMPDIR=$tests_tmp bash tools/run-fuzz.sh || status=$?
  left_in_tmp "the fuzz targets" || [ $status -ne 0 ] || status=1
  return $status
}
FUZZ_SECONDS=${FUZZ_SECONDS:-4} FUZZ_SEED=${FUZZ_SEED:-1} FUZZ_BUILD_DIR=build-asan FUZZ_BUILD_JOBS=$jobs FUZZ_JOBS=$jobs \
  stage fuzz run_fuzz

echo "== build-tsan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 stage tests-tsan run_tests build-tsan -R "$tsan_tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 stage tests-tsan-threads run_tests build-tsan -L threads
