#!/usr/bin/env bash
# Sets up, builds and runs Tavrin; inside a virtual display when none is set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# Configure only a build folder without a cache (or whose first configure
# stopped before writing the build file): the build itself configures again
# whenever a CMake file has changed.
if [ ! -f build/default/CMakeCache.txt ] || [ ! -f build/default/build.ninja ]; then
  cmake --preset default
fi
cmake --build --preset default --target tavrin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- ./build/default/tavrin "$@"
fi
exec ./build/default/tavrin "$@"
