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

# Sets cpu_now to the processor time (user + system, in seconds) of everything
# this shell has started and waited for so far. times runs in this shell: in a
# pipe or $(...) it would report a subshell's.
children_cpu() {
  times > "$times_file"
  cpu_now="$(tail -n 1 "$times_file" | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, t, "m"); total += t[1] * 60 + t[2] }
    printf "%d", total
  }')"
}

times_file="$(mktemp)"
phases=()
phase() {
  local name="$1"
  shift
  local start=$SECONDS cpu_start
  children_cpu
  cpu_start=$cpu_now
  echo "== $name"
  "$@"
  children_cpu
  local took=$(( SECONDS - start )) cpu=$(( cpu_now - cpu_start ))
  phases+=("$(printf '%-28s %5d s   processor %6d s' "$name" "$took" "$cpu")")
  echo "== $name: ${took} s, processor ${cpu} s"
}
report() {
  rm -f "$times_file"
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
