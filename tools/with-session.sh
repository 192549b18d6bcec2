#!/usr/bin/env bash
# Runs a command inside a private desktop session: a temporary HOME and XDG
# folders, an X display (Xvfb when none is set), a private D-Bus session bus
# and an unlocked gnome-keyring Secret Service on it.
set -euo pipefail

if [ -z "${TAVRIN_SESSION_INNER:-}" ]; then
  session_home="$(mktemp -d /tmp/tavrin-session-XXXXXX)"
  trap 'rm -rf "$session_home"' EXIT
  mkdir -p "$session_home/data" "$session_home/config" "$session_home/cache" "$session_home/runtime"
  chmod 700 "$session_home/runtime"
  export HOME="$session_home" XDG_DATA_HOME="$session_home/data" XDG_CONFIG_HOME="$session_home/config"
  export XDG_CACHE_HOME="$session_home/cache" XDG_RUNTIME_DIR="$session_home/runtime"
  export TAVRIN_SESSION_INNER=1
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@"
  fi
  exec dbus-run-session -- "$0" "$@"
fi

# Inside the session bus: start the Secret Service. An empty password would
# make it prompt, so it is fed a fixed one.
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  eval "$(printf 'tavrin-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi
"$@"
