#!/usr/bin/env bash
# Today's payloads through the extraction core on the host (the optimised
# `unsfx`, as bench/compare.sh builds it), medians of N runs (default 3),
# each ratio from one run of this script:
#
#   aes-big     one 100 MB entry (text and noise, deflated by 7-Zip) with
#               AES-256, against the same entry unencrypted: the cost of
#               decryption and the authentication code
#   aes-small   10,000 files of 1-4 KB with AES-256 (a key derivation per
#               entry), against `7z x` on the same archive
#   zip64       a 5 GiB stored entry of zeros (sparse; ZIP64 sizes, end
#               record and locator) against a 500 MiB one: bytes per second
#               in test mode (read, decode, CRC; nothing written)
#
#   bench/payloads.sh [--reps N] [--keep]
#
# Everything lives under build/compare/payloads (deleted at the end unless
# --keep); the 5 GiB archive is sparse.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
reps=3
keep=0
while (($#)); do
  case $1 in
    --reps) reps=$2; shift ;;
    --keep) keep=1 ;;
    *) echo "payloads.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
benchdir=${TARVOK_COMPARE_BENCH_DIR:-$root/build/compare/bench}
work=$root/build/compare/payloads
sevenzip=$(command -v 7zz || command -v 7z)
cmake --preset bench -B "$benchdir" -DTARVOK_OUT_DIR="$benchdir/out" > /dev/null
cmake --build "$benchdir" --target unsfx -j2 > /dev/null
unsfx=$benchdir/tools/unsfx/unsfx
rm -rf "$work"
mkdir -p "$work"
((keep)) || trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import os, random, struct, sys, zlib
work = sys.argv[1]
r = random.Random(5)
words = [b"north", b"south", b"quartz", b"jinx", b"fjord", b"sphinx", b"vow", b"black", b"\n", b"0x1f3a"]
with open(os.path.join(work, "big.bin"), "wb") as f:
    n = 0
    while n < 100 << 20:
        chunk = r.randbytes(4096) if r.random() < 0.3 else b" ".join(r.choice(words) for _ in range(800))
        f.write(chunk)
        n += len(chunk)
for i in range(10000):
    d = os.path.join(work, "small", "d%02d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write(b" ".join(r.choice(words) for _ in range(r.randint(150, 700))))

# One stored entry of n zeros, a hole in a sparse file; ZIP64 records when
# n needs them.
def zeros(path, n):
    crc, left, chunk = 0, n, bytes(1 << 24)
    while left:
        k = min(left, len(chunk))
        crc = zlib.crc32(chunk[:k], crc)
        left -= k
    z64 = n >= 0xFFFFFFFF
    s = 0xFFFFFFFF if z64 else n
    ex = struct.pack("<HHQQ", 1, 16, n, n) if z64 else b""
    name = b"zeros.bin"
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x5421, crc, s, s, len(name), len(ex)) + name + ex)
        f.seek(n, 1)
        cd = f.tell()
        c = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x5421, crc, s, s, len(name), len(ex),
                        0, 0, 0, 0, 0) + name + ex
        f.write(c)
        e64 = f.tell()
        if z64:
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(c), cd))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, e64, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(c), min(cd, 0xFFFFFFFF), 0))
zeros(os.path.join(work, "zeros5g.zip"), 5 << 30)
zeros(os.path.join(work, "zeros500m.zip"), 500 << 20)
EOF
(cd "$work" && "$sevenzip" a -tzip -bd -mx=5 plain100.zip big.bin > /dev/null &&
  "$sevenzip" a -tzip -bd -mx=5 -mem=AES256 -ppw aes100.zip big.bin > /dev/null)
(cd "$work/small" && "$sevenzip" a -tzip -bd -mx=5 -mem=AES256 -ppw ../aes10k.zip . > /dev/null)

# The median wall time of a command over $reps runs, the output folder
# removed before each.
median() {
  local out=$1
  shift
  local times=()
  for ((i = 0; i < reps; i++)); do
    rm -rf "$out"
    local t0 t1
    t0=$(date +%s.%N)
    "$@" > /dev/null
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc)")
  done
  rm -rf "$out"
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((reps + 1) / 2))p"
}

o=$work/out
aes=$(median "$o" "$unsfx" -o "$o" -p pw -y -q "$work/aes100.zip")
plain=$(median "$o" "$unsfx" -o "$o" -y -q "$work/plain100.zip")
small=$(median "$o" "$unsfx" -o "$o" -p pw -y -q "$work/aes10k.zip")
seven=$(median "$o" "$sevenzip" x -y -bd -ppw "-o$o" "$work/aes10k.zip")
# Test mode (every byte read and checked, nothing written): the output
# would measure the disk, whose cache holds 500 MiB and not 5 GiB.
big=$(median "$o" "$unsfx" -t -q "$work/zeros5g.zip")
mid=$(median "$o" "$unsfx" -t -q "$work/zeros500m.zip")
printf 'aes-big    AES-256 %.3f s, unencrypted %.3f s: %.2fx\n' "$aes" "$plain" "$(echo "$aes / $plain" | bc -l)"
printf 'aes-small  ours %.3f s, 7z x %.3f s: %.2fx\n' "$small" "$seven" "$(echo "$small / $seven" | bc -l)"
printf 'zip64      5 GiB %.0f MB/s, 500 MiB %.0f MB/s: %.2fx\n' "$(echo "5 * 1073.741824 / $big" | bc -l)" \
  "$(echo "524.288 / $mid" | bc -l)" "$(echo "(5 * 1073.741824 / $big) / (524.288 / $mid)" | bc -l)"
