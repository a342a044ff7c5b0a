#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing and packaging Orvane need.
# Only missing packages are installed; a machine that has them all is left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-private-dev qt6-websockets-dev qt6-multimedia-dev qt6-tools-dev-tools
  libqt6opengl6-dev libgl-dev
  nlohmann-json3-dev libssl-dev openssl libvterm-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk
  lrzsz util-linux
  pulseaudio pulseaudio-utils espeak-ng sox
  gstreamer1.0-plugins-base
  clang clang-format libclang-rt-14-dev ccache
  dpkg-dev patch
  debhelper fakeroot lintian desktop-file-utils appstream librsvg2-bin help2man
  xvfb xauth xdotool imagemagick tmux vim-tiny less
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The source of the WebSocket module the Linux build compiles (cached outside the tree).
bash "$(dirname "${BASH_SOURCE[0]}")/qtwebsockets-source"
