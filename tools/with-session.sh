#!/usr/bin/env bash
# Runs a command inside a private desktop session: a temporary HOME and XDG
# folders, an X display (Xvfb when none is set), a private D-Bus session bus
# and an unlocked gnome-keyring Secret Service on it.
#
# With --private first, the command always gets a session of its own, even
# inside another one: a display, bus, keyring and folders that nothing else
# shares. The end-to-end tests run that way, so that they can run side by side.
set -euo pipefail

if [ "${1:-}" = "--private" ]; then
  shift
  unset TAVRIN_SESSION_INNER DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
  export TAVRIN_SESSION_PRIVATE=1
fi

if [ -z "${TAVRIN_SESSION_INNER:-}" ]; then
  session_home="$(mktemp -d /tmp/tavrin-session-XXXXXX)"
  xvfb_pid=""
  clean_up() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$session_home"
  }
  trap clean_up EXIT
  mkdir -p "$session_home/data" "$session_home/config" "$session_home/cache" "$session_home/runtime"
  chmod 700 "$session_home/runtime"
  export HOME="$session_home" XDG_DATA_HOME="$session_home/data" XDG_CONFIG_HOME="$session_home/config"
  export XDG_CACHE_HOME="$session_home/cache" XDG_RUNTIME_DIR="$session_home/runtime"
  export TAVRIN_SESSION_INNER=1
  if [ -z "${DISPLAY:-}" ]; then
    # The server picks a free display itself and names it once it accepts
    # connections, so that sessions started side by side never collide.
    exec {display_fd}< <(exec Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
    xvfb_pid=$!
    display=""
    if ! read -r -t 120 display <&"$display_fd" || [ -z "$display" ]; then
      echo "with-session: the X server did not start" >&2
      exit 1
    fi
    export DISPLAY=":$display"
  fi
  # Not exec: the trap above stops the X server and removes the folders.
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the session bus: start the Secret Service. An empty password would
# make it prompt, so it is fed a fixed one.
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  eval "$(printf 'tavrin-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi
"$@"
