#!/usr/bin/env bash
# Sets up, builds and runs every test: the strict build with unit and
# end-to-end tests, the sanitizer builds (address and undefined behaviour with
# the unit tests; threads with the unit tests of modules that run threads), a
# strict clang build, and short fuzzing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

jobs="$(nproc)"
cmake --preset ci
cmake --build --preset ci
bash tools/with-session.sh ctest --preset ci -j "$jobs"

cmake --preset asan
cmake --build --preset asan
bash tools/with-session.sh ctest --preset asan -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan
bash tools/with-session.sh ctest --preset tsan -j "$jobs"

cmake --preset clang
cmake --build --preset clang

cmake --preset fuzz
cmake --build --preset fuzz
bash tools/fuzz.sh build/fuzz "${TAVRIN_FUZZ_SECONDS:-15}"
