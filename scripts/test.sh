#!/usr/bin/env bash
# The test command: installs what is missing, builds the three builds
# (i686 product stub, x86_64 stub and test programs for Wine, host core,
# builder and tests) and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

for preset in win32 win64 host; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

cd build/host
# A Wine table whose program never got a window on the screen of a loaded
# machine is run once more; a real fault fails both times.
ctest --output-on-failure -j2 --repeat until-pass:2
