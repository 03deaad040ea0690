#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need.
# Guarded: a machine that already has them pays only a dpkg query.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-charts-dev qt6-multimedia-dev libqt6opengl6-dev
  libtomcrypt-dev libtommath-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
  libjpeg62-turbo-dev zlib1g-dev
  xvfb xauth libgl1-mesa-dri
  ccache mold ffmpeg python3 gettext
  # The one code format (tools/format.sh, a test).
  clang-format
  # The families the program draws its texts with (foundation/QZFontFamilies.h).
  fonts-dejavu-core
  # The walk (tests/walk/): a window manager, the real pointer and keyboard, screenshots.
  openbox xdotool imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
