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

# Two runs (test presets in CMakePresets.json), both always made: every
# test but the Wine ones once, since a core test that fails once has
# failed; then the Wine tests, where a table whose program never got a
# window on the screen of a loaded machine runs once more and a real fault
# fails both times.
status=0
ctest --preset host-core || status=1
ctest --preset host-wine || status=1
exit "$status"
