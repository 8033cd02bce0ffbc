#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if any is
# missing. Safe to run again: it installs nothing when all are present.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 xvfb x11-utils xdotool imagemagick
  zlib1g-dev libdeflate-dev libzopfli-dev zopfli
  zip unzip 7zip p7zip-full libarchive-tools fastjar python3 time bc
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
