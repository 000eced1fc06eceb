#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Velquist desktop needs.
# Idempotent: when everything is present it only checks and exits.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Windows cross build (posix thread model, windres) and Wine to run its tests
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 wine64 wine
  # libraries of the program
  libasio-dev libssh-dev libssl-dev libbrotli-dev nlohmann-json3-dev libpng-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libglib2.0-dev
  # real peers and the desktop session used by tests
  openssh-server openssh-client python3-paramiko
  xvfb xauth openbox dbus dbus-x11 dunst webkit2gtk-driver wmctrl xdotool imagemagick x11-apps
  # what scripts/run.sh uses and tells of on a machine without a display
  trayer x11vnc
  x11-utils x11-xserver-utils libglib2.0-bin python3 iproute2 procps desktop-file-utils
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
