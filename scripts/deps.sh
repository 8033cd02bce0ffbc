#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if any is
# missing. Safe to run again: it installs nothing when all are present.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 fonts-wine xvfb x11-utils xdotool imagemagick
  zlib1g-dev libdeflate-dev libzopfli-dev zopfli
  liblzma-dev xz-utils         # liblzma: the LZMA decoder's reference in tests, fuzzing, benchmarks
  hyperfine                    # bench/lzma_compare.sh
  libz-mingw-w64-dev           # static zlib for the builder for Windows (mksfx.exe)
  zip unzip 7zip p7zip-full libarchive-tools fastjar python3 python3-pefile time bc
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev osslsigncode openssl
  libssl-dev                   # OpenSSL, the peer of the zip AES benchmark
  clang-tidy clang-format cppcheck locales shellcheck flake8
  qemu-system-x86 mmdebstrap   # the 32-bit guest of tests/lane32
  help2man dpkg-dev file       # the Linux release: mksfx's manual page, the .deb's Depends
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Wine makes Unix file names with characters outside ASCII only under a
# UTF-8 locale; the Unicode-name tests run Wine in these two. They are
# listed in /etc/locale.gen as well, so that a later package install that
# regenerates the locales (the locales package's trigger) keeps them.
for loc in en_US ja_JP; do
  grep -qx "$loc.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null ||
    echo "$loc.UTF-8 UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  locale -a 2>/dev/null | grep -qix "$loc.utf8" ||
    "${sudo_cmd[@]}" localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
done
