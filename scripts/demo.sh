#!/usr/bin/env bash
# The main job: builds the stub and the builder, makes a self-extractor from
# the bundled sample folder, and runs it unattended under Wine ("-auto
# FOLDER"), then lists what it unzipped and checks every file against the
# sample (bytes and modification time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target tarvok_stub >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target mksfx >/dev/null

work=$root/build/demo
rm -rf "$work"
mkdir -p "$work/unzipped"

echo "== building a self-extractor from samples/hello"
out/mksfx --stub out/stub64.exe -o "$work/hello.exe" samples/hello/
out/mksfx --list "$work/hello.exe"

echo "== running it under Wine, unattended"
# One Xvfb, one wineserver and a private prefix for this run.
tests/wine/session.sh start "$work/session" >/dev/null
trap 'tests/wine/session.sh stop "$work/session" >/dev/null 2>&1 || true' EXIT
eval "$(tests/wine/session.sh env "$work/session")"
# Wine's drive Z: is the root of the host's file system.
target="Z:${work//\//\\}\\unzipped"
echo "   $work/hello.exe -auto $target"
rc=0
timeout 120 "$WINE" "$work/hello.exe" -auto "$target" || rc=$?
echo "   exit code $rc (0: unzipped, 1: failed, 2: stopped by the user)"

echo "== what it unzipped"
(cd "$work/unzipped" && find . -type f -printf '%TY-%Tm-%Td %TH:%TM:%TS  %8s  %p\n' | sort -k4)

echo "== checking against the sample"
status=0
if ((rc != 0)); then echo "   the self-extractor did not report success"; status=1; fi
while IFS= read -r -d '' f; do
  rel=${f#samples/hello/}
  got=$work/unzipped/$rel
  if ! cmp -s "$f" "$got"; then echo "   DIFFERENT: $rel"; status=1; continue; fi
  # Zip times have a resolution of two seconds.
  a=$(stat -c %Y "$f"); b=$(stat -c %Y "$got")
  if (( a - b > 2 || b - a > 2 )); then echo "   TIME DIFFERS: $rel"; status=1; fi
done < <(find samples/hello -type f -print0)
if ((status == 0)); then echo "   every file identical, with its time"; fi
exit $status
