#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test.
# Fails when a build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

jobs=$(nproc)
# Most tests spend their time waiting on a child program, a local server or an X server, so more
# of them run at once than there are cores; each still runs alone in its own process.
test_jobs=$(( jobs * 2 > 8 ? jobs * 2 : 8 ))

# Window tests need an X display: give them a virtual one when none is there.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null && [ -z "${TAMOR_UNDER_XVFB:-}" ]; then
  export TAMOR_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
run_config() {  # build-dir, ctest args..., -- cmake args...
  local dir=$1; shift
  local ctest_args=()
  while [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$test_jobs" --timeout 300 "${ctest_args[@]}"
}

# Line tables only: the sanitizers' and GoogleTest's reports keep their files and lines, and the
# optimised configurations build in about a third less time.
run_config build -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMOR_LINE_TABLES=ON
# The sanitizers stop at the first fault, so a clean run means none was found.
LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_config build-asan -- -DCMAKE_BUILD_TYPE=Debug -DTAMOR_SANITIZE=ON -DTAMOR_LINE_TABLES=ON

# Every parser's fuzz target for a bounded time (clang, libFuzzer); a crash fails the run. A fixed
# seed keeps the test command's mutations the same from run to run; tools/run-fuzz.sh alone
# explores with fresh seeds. Each target is single-threaded, so they run one a core, each for its
# full time.
echo "== build-fuzz"
FUZZ_SECONDS=${FUZZ_SECONDS:-8} FUZZ_SEED=${FUZZ_SEED:-1} FUZZ_BUILD_JOBS=$jobs FUZZ_JOBS=$jobs bash tools/run-fuzz.sh

# ThreadSanitizer: the threading tests (ctest label "threads") and the tests that hand pictures,
# bands, raw decodes and index writes across threads; only their targets are built, which keeps
# this configuration small.
echo "== build-tsan"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMOR_TSAN=ON -DTAMOR_LINE_TABLES=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target framework_threads_tests platform_threads_tests pix_tests raw_tests catalog_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$test_jobs" --timeout 300 -R '^(loader_fixture|band_pipeline|raw_parallel|search_requests)[.]|^jpeg_files[.]banded_'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$test_jobs" --timeout 300 -L threads
