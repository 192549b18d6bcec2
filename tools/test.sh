#!/usr/bin/env bash
# Sets up, builds and runs every test: the strict build with unit and
# end-to-end tests, the sanitizer builds (address and undefined behaviour with
# the unit tests; threads with the unit tests of modules that run threads), a
# strict clang build, and short fuzzing runs. Each sanitizer tree builds only
# the tests it runs. Prints how long each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
# End-to-end tests spend most of their time waiting for a window or a page,
# each in a session of its own: more of them run at once than there are cores.
e2e_jobs=$(( jobs < 4 ? 4 : jobs ))
# Lets a compiler cache (where the machine keeps one) serve units that use the
# precompiled headers too.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

phases=()
phase() {
  local name="$1"
  shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  local took=$(( SECONDS - start ))
  phases+=("$(printf '%-28s %5d s' "$name" "$took")")
  echo "== $name: ${took} s"
}
report() {
  echo "== phases"
  printf '%s\n' "${phases[@]}"
  echo "== processor time of the run (user, system; this shell, then everything it started):"
  times
}
trap report EXIT

phase "install" bash tools/install-deps.sh

phase "ci: configure" cmake --preset ci
phase "ci: build" cmake --build --preset ci
phase "ci: unit tests" bash tools/with-session.sh ctest --preset ci -L '^unit' -j "$jobs"
phase "ci: end-to-end tests" ctest --preset ci -L '^e2e$' -j "$e2e_jobs"

phase "asan: configure" cmake --preset asan
phase "asan: build" cmake --build --preset asan
phase "asan: unit tests" bash tools/with-session.sh ctest --preset asan -j "$jobs"

phase "tsan: configure" cmake --preset tsan
phase "tsan: build" cmake --build --preset tsan
phase "tsan: thread tests" bash tools/with-session.sh ctest --preset tsan -j "$jobs"

phase "clang: configure" cmake --preset clang
phase "clang: build" cmake --build --preset clang

phase "fuzz: configure" cmake --preset fuzz
phase "fuzz: build" cmake --build --preset fuzz
phase "fuzz: run" bash tools/fuzz.sh build/fuzz "${TAVRIN_FUZZ_SECONDS:-15}"
