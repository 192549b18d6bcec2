#!/usr/bin/env bash
# Sets up, builds and runs every test: the strict build with unit and
# end-to-end tests, the sanitizer build with the unit tests, and short fuzzing runs.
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

cmake --preset fuzz
cmake --build --preset fuzz
bash tools/fuzz.sh build/fuzz "${TAVRIN_FUZZ_SECONDS:-15}"
