#!/usr/bin/env bash
# Sets up, builds and runs Tavrin; inside a virtual display when none is set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset default
cmake --build --preset default --target tavrin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- ./build/default/tavrin "$@"
fi
exec ./build/default/tavrin "$@"
