#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavrin needs.
# Used by the README's commands and by CI, so that both see the same machine.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache lld
  # libraries the program links
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  libsecret-1-dev nlohmann-json3-dev libbrotli-dev libcurl4-openssl-dev
  libsodium-dev libicu-dev
  # tests and benchmarks; the URL Standard's conformance data (urltestdata.json)
  # comes with the sources of a Rust crate, nothing of which is built
  libgtest-dev libgmock-dev libbenchmark-dev librust-url-dev
  # running headless: display, session bus, secret service, web process sandbox
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools bubblewrap xdg-dbus-proxy
  xdg-utils at-spi2-core
  # tools the tests call
  curl libglib2.0-bin x11-utils
  # update tests: signing keys and signatures, the test CA and its server
  minisign openssl python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
