#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(g++ cmake make pkg-config libncurses-dev libchafa-dev zlib1g-dev libglib2.0-dev
          libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev tmux clang
          clang-format util-linux libclang-rt-dev libcli11-dev
          libpng-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev liblcms2-dev libgif-dev
          libheif-dev libjxl-dev libheif-examples libvips-tools
          imagemagick libjpeg-turbo-progs libticables-dev libusb-1.0-0-dev libsixel-dev
          libticalcs-dev libtifiles-dev tiemu xvfb binutils-m68k-linux-gnu)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
