# Sourced by the benchmark scripts that run an older revision's build beside this tree's.
#
#   old_build REVISION NAME "TARGETS" [FILE...]
#
# Prints the build folder of REVISION's tree, kept in build-bench/NAME-<revision> between runs and
# built with TARGETS (the first names the benchmark, or the program in app/, whose binary shows
# the tree is built). The FILEs, this tree's, go into the old tree's bench/ first: a benchmark's
# own source for a revision whose copy of it is older or missing. Trees of one revision for
# different benchmarks take different NAMEs, so that one's rebuild never removes the other.
old_build() {
  local rev=$1 name=$2 targets=$3
  shift 3
  local tree
  tree=build-bench/$name-$(git rev-parse --short "$rev") || return 1
  if [ ! -x "$tree/build-bench/bench/${targets%% *}" ] && [ ! -x "$tree/build-bench/app/${targets%% *}" ]; then
    rm -rf "$tree" && mkdir -p "$tree" || return 1
    git archive "$rev" | tar -x -C "$tree" || return 1
    if [ $# -gt 0 ]; then cp "$@" "$tree/bench/" || return 1; fi
    cmake -S "$tree" -B "$tree/build-bench" -G Ninja -DTAMOR_BENCH=ON -DTAMOR_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >/dev/null || return 1
    # shellcheck disable=SC2086  # the targets are a list
    cmake --build "$tree/build-bench" -j4 --target $targets >/dev/null || return 1
  fi
  echo "$tree/build-bench"
}
