#!/usr/bin/env bash
# The LZMA decoder beside 7-Zip's, as whole commands: both corpora of the
# LZMA benchmark (bench/lzma_corpus.cpp: ~30 MB of text, ~30 MB of shared
# libraries) are zipped by `7z a -tzip -mm=LZMA -mx=5`, one file each, and
# each archive is extracted into a fresh folder by
#   7z        7z x -y -oDIR A.zip
#   ours      lzma_unzip A.zip DIR      (decoder at -O2)
#   ours-oz   lzma_unzip_oz A.zip DIR   (decoder with the stub's flags)
# timed by hyperfine (one warm-up, then the runs; median wall time). Both
# sides write the file and check its CRC-32.
#
#   bench/lzma_compare.sh [build-dir] [runs]
#
# The build directory defaults to build/bench, the runs to 3. The corpora
# and archives are kept in BUILD/lzma-compare/ for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
runs="${2:-3}"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (scripts/deps.sh)" >&2; exit 2; }
command -v 7z >/dev/null || { echo "7z is not installed (scripts/deps.sh)" >&2; exit 2; }
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target lzma_unzip lzma_unzip_oz -j2 >/dev/null
ours=$(realpath "$build/bench/lzma_unzip")
ours_oz=$(realpath "$build/bench/lzma_unzip_oz")
work=$(realpath -m "$build/lzma-compare")
mkdir -p "$work"

for set in text binaries; do
  if [[ ! -f $work/$set.zip ]]; then
    "$ours" --corpus "$set" "$work/$set.dat"
    (cd "$work" && rm -f "$set.zip" && 7z a -tzip -mm=LZMA -mx=5 "$set.zip" "$set.dat" >/dev/null)
  fi
  out=$work/out-$set
  size=$(stat -c %s "$work/$set.dat")
  echo "== $set: $size bytes, zip $(stat -c %s "$work/$set.zip") bytes"
  hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$work/$set.json" \
    --prepare "rm -rf '$out' && mkdir -p '$out'" \
    -n 7z "7z x -y -o'$out' '$work/$set.zip'" \
    -n ours "'$ours' '$work/$set.zip' '$out'" \
    -n ours-oz "'$ours_oz' '$work/$set.zip' '$out'" >/dev/null
  python3 - "$work/$set.json" "$size" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
size = int(sys.argv[2])
seven = next(r["median"] for r in results if r["command"] == "7z")
for r in results:
    print(f'{r["command"]:8} median {r["median"]:.3f} s  {size / r["median"] / 1e6:6.1f} MB/s  '
          f'7z/this {seven / r["median"]:.2f}')
EOF
done
