#!/usr/bin/env bash
# The test command: installs what is missing, builds the four builds
# (i686 product stub, x86_64 stub and test programs for Wine, host core,
# builder and tests under the sanitizers, and the optimised builder that
# users get), makes the release packages and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

# The 32-bit lane's guest system is built once per machine and cached; on
# a fresh machine building it is mostly downloading and unpacking, so it
# goes on beside the compilers and is waited for before the tests. Its
# outcome is the lane's to report (lane32.py runs the same step again and
# says "SKIPPED: <reason>" when the guest cannot be had).
guest_log=$(mktemp)
tests/lane32/guest.sh ensure >"$guest_log" 2>&1 &
guest_pid=$!

for preset in win32 win64 host release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
# The release archive for Windows users (mksfx.exe and both stubs), and the
# Linux packages (out/mksfx, both stubs, the manual page), once both
# Windows builds are there. The release tests install and unpack these.
cmake --build --preset win64 --target windows_release
cmake --build --preset release --target linux_release

# Two runs (test presets in CMakePresets.json), both always made: every
# test but the Wine ones once, since a core test that fails once has
# failed; then the Wine tests, where a table whose program never got a
# window on the screen of a loaded machine runs once more and a real fault
# fails both times.
wait "$guest_pid" || true
cat "$guest_log"; rm -f "$guest_log"

status=0
ctest --preset host-core || status=1
ctest --preset host-wine || status=1
exit "$status"
