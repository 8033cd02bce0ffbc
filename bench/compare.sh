#!/usr/bin/env bash
# Whole-extraction benchmark: our extraction core against the usual unzippers
# on the same archives, in one run, with interleaved repetitions.
#
#   bench/compare.sh [--short] [--reps N] [--no-wine] [--no-codecs]
#                    [--mix-mb N] [--text-mb N] [--small-files N] [--keep]
#
# Full mode (the default) builds, from files found on this machine:
#   mix    a ~150 MB mix of text, programs and libraries, and files that are
#          already compressed (gzip, xz, PNG, JPEG, jar/zip ...);
#   text   one 100 MB compressible text file;
#   small  20,000 files of 1-4 KB in 100 folders;
# zips each with Info-ZIP `zip -9`, then extracts each archive into a fresh
# folder on the same disk with every tool below, repetition after
# repetition (one run of every tool per repetition, so that a change of the
# machine's load hits every tool alike), and prints for each tool the median
# and best wall time, the peak resident memory (/usr/bin/time %M) and the
# ratio of the tool's median to ours (above 1: we are faster).
#
#   ours        the optimised host front end `unsfx -y -q` (the stub's
#               extraction core over the host side of the platform seam)
#   unzip       Info-ZIP `unzip -o -q`
#   unzipsfx    Debian's `unzipsfx` stub glued to the same archive
#               (`cat unzipsfx A.zip > A.sfx; zip -A A.sfx`), `-o -q -d DIR`
#   7z          `7z x -y`
#   bsdtar      `bsdtar -xf`
#   cp -r       a copy of the same tree: the limit that writing the output
#               alone sets
#   wine-stub   the x86_64 stub wrapped around the same archive by mksfx
#               (--overwrite, as ours runs with -y), run under Wine in auto
#               mode (`X.exe -auto Z:\...`); its figure
#               includes Wine's start-up, measured apart as `wine-start`
#               (the same stub on a one-file archive); `stub-net` is their
#               difference, set beside ours in the summary.
#   7za-wine    the Windows build of 7-Zip's 7za.exe (x64, from the npm
#               package 7zip-bin at a pinned version) under the same Wine
#               session, `7za.exe x -y -bd -oZ:\... Z:\...\A.zip`: a
#               Windows extractor to set beside the stub; `7za-start` is
#               7za.exe on the one-file archive and `7za-net` the difference.
#               Without npm or the package its line says "unavailable".
#
# The targets it checks: ours at most 0.7x unzip's median, and no slower than
# the fastest peer (cp -r and the Wine runs are not peers), on each archive;
# under Wine, wine-stub at most 1.0x 7za-wine on each archive, and stub-net
# at most 2x ours on text. Full mode then runs the codec benchmarks
# (bench/run.sh).
#
# --short     CI mode: a few MB of each corpus (800 small files), one
#             repetition, no codec benchmarks; it fails only if a tool fails
#             or our output differs from the input tree, never on time.
# --reps N    repetitions (full mode: 5, after one unmeasured warm-up round)
# --no-wine   skip the Wine runs (also skipped when Wine or Xvfb is missing)
# --wine-on "A B"  archives to run the Wine stub and 7za-wine on (default:
#             all three)
# --keep      keep the scratch folder (corpus, archives) for a second look
#
# Everything is built and kept under build/compare (builds in
# build/compare/bench and build/compare/win64; TARVOK_COMPARE_SCRATCH,
# TARVOK_COMPARE_BENCH_DIR and TARVOK_COMPARE_WIN64_DIR name other folders);
# the corpus is deleted at the end unless --keep is given. Peers come from
# Debian: zip unzip 7zip libarchive-tools (scripts/deps.sh installs them);
# 7za.exe is installed with npm once into a cache outside the repository,
# ${XDG_CACHE_HOME:-~/.cache}/tarvok-bench (TARVOK_COMPARE_CACHE names
# another).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

short=0
reps=
wine=1
codecs=1
keep=0
wine_on=
mix_mb=150
text_mb=100
small_files=20000
while (($#)); do
  case $1 in
    --short) short=1 ;;
    --reps) reps=$2; shift ;;
    --no-wine) wine=0 ;;
    --wine-on) wine_on=$2; shift ;;
    --no-codecs) codecs=0 ;;
    --mix-mb) mix_mb=$2; shift ;;
    --text-mb) text_mb=$2; shift ;;
    --small-files) small_files=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
if ((short)); then
  mix_mb=4; text_mb=4; small_files=800; codecs=0
  : "${reps:=1}"
fi
: "${reps:=5}"
: "${wine_on:=mix text small}"
warmup=$((short ? 0 : 1))

scratch=${TARVOK_COMPARE_SCRATCH:-$root/build/compare}
benchdir=${TARVOK_COMPARE_BENCH_DIR:-$scratch/bench}
win64dir=${TARVOK_COMPARE_WIN64_DIR:-$scratch/win64}
work=$scratch/work
session=$scratch/wine-session
cache=${TARVOK_COMPARE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tarvok-bench}
# The Windows peer: 7za.exe of this version of the npm package 7zip-bin.
sevenzip_bin_version=5.2.0

for tool in zip unzip unzipsfx 7z bsdtar; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "compare.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

log() { printf '== %s\n' "$*" >&2; }

# --- builds ----------------------------------------------------------------
log "building the optimised host front end and builder in ${benchdir#"$root"/}"
cmake --preset bench -B "$benchdir" -DTARVOK_OUT_DIR="$benchdir/out" >/dev/null
cmake --build "$benchdir" --target unsfx mksfx -j2 >/dev/null
unsfx=$benchdir/tools/unsfx/unsfx
mksfx=$benchdir/out/mksfx

if ((wine)); then
  if ! command -v Xvfb >/dev/null || ! { command -v wine64 || command -v wine || [[ -x /usr/lib/wine/wine64 ]]; } >/dev/null; then
    log "Wine or Xvfb missing: no Wine runs"
    wine=0
  fi
fi
if ((wine)); then
  log "building the x86_64 stub in ${win64dir#"$root"/}"
  cmake --preset win64 -B "$win64dir" -DTARVOK_OUT_DIR="$win64dir/out" >/dev/null
  cmake --build "$win64dir" --target tarvok_stub tarvok_wincalls -j2 >/dev/null
  stub64=$win64dir/out/stub64.exe
  wincalls=$win64dir/out/wincalls64.exe
fi

# Sets `sevenza` to the x64 7za.exe of the pinned 7zip-bin, installing the
# package into the cache the first time, or leaves it empty and says why in
# `sevenza_missing`. The package is installed into a folder of its own and
# then renamed into place, so that two runs at once never see half of it.
sevenza=
sevenza_missing=
find_7za() {
  local home=$cache/7zip-bin-$sevenzip_bin_version
  local exe=$home/node_modules/7zip-bin/win/x64/7za.exe
  if [[ ! -f $exe ]]; then
    if ! command -v npm >/dev/null; then sevenza_missing="npm missing"; return; fi
    log "installing 7zip-bin@$sevenzip_bin_version with npm into $cache"
    local fresh
    mkdir -p "$cache"
    fresh=$(mktemp -d "$cache/install.XXXXXX")
    if ! timeout 120 npm install --prefix "$fresh" --no-save --no-audit --no-fund \
        --ignore-scripts "7zip-bin@$sevenzip_bin_version" >"$fresh.log" 2>&1 ||
       [[ ! -f $fresh/node_modules/7zip-bin/win/x64/7za.exe ]]; then
      tail -3 "$fresh.log" >&2
      rm -rf "$fresh" "$fresh.log"
      sevenza_missing="npm install 7zip-bin@$sevenzip_bin_version failed"
      return
    fi
    mv -T "$fresh" "$home" 2>/dev/null || rm -rf "$fresh"
    rm -f "$fresh.log"
  fi
  sevenza=$exe
}
if ((wine)); then find_7za; fi

# --- corpus ----------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work/corpus" "$work/zips" "$work/out"
keeper=
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
  if [[ -n $keeper ]]; then kill "$keeper" 2>/dev/null || true; fi
  if ((wine)); then tests/wine/session.sh stop "$session" >/dev/null 2>&1 || true; fi
  if ((!keep)); then rm -rf "$work" "$session"; fi
}
trap cleanup EXIT

# Lists regular, readable files (NUL-separated, in a fixed shuffled order)
# under the given roots matching the find expression, taking files until
# `budget` bytes. Names that Windows refuses (: * ? " < > | \) are left out:
# the stub's path rules reject them, as they should.
pick() {
  local budget=$1; shift
  local roots=() expr=()
  while (($#)) && [[ $1 != -- ]]; do roots+=("$1"); shift; done
  shift
  expr=("$@")
  local existing=()
  for r in "${roots[@]}"; do [[ -d $r ]] && existing+=("$r"); done
  ((${#existing[@]})) || return 0
  find "${existing[@]}" -xdev -type f -readable -size -8M -size +0 "(" "${expr[@]}" ")" \
      -printf '%s\t%p\0' 2>/dev/null | sort -z -t$'\t' -k2 -R --random-source=<(yes tarvok) |
    awk -v RS='\0' -v ORS='\0' -v budget="$budget" -F'\t' \
      '{ if (total >= budget) exit; size = $1; sub(/^[0-9]+\t/, "", $0)
         if ($0 ~ /[:*?"<>|\\]/) next; total += size; print }' || true
}

# Copies the NUL-separated list on stdin into `dest`, keeping the paths.
copy_list() {
  local dest=$1
  mkdir -p "$dest"
  tar --null -T - -cf - 2>/dev/null | tar -xf - -C "$dest" || true
}

mb=$((1024 * 1024))
log "collecting the corpus (mix ${mix_mb} MB, text ${text_mb} MB, ${small_files} small files)"
# Text: documentation, headers, scripts and sources.
textlike=(-name '*.txt' -o -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.py'
          -o -name '*.pl' -o -name '*.pm' -o -name '*.html' -o -name '*.md' -o -name '*.xml'
          -o -name copyright -o -name '*.cmake' -o -name '*.rst' -o -name '*.json')
packed=(-name '*.gz' -o -name '*.xz' -o -name '*.bz2' -o -name '*.png' -o -name '*.jpg'
        -o -name '*.zip' -o -name '*.jar' -o -name '*.zst' -o -name '*.whl' -o -name '*.woff2')
binary=(-name '*.so' -o -name '*.so.*' -o -name '*.a' -o -perm -u+x ! -name '*.sh' ! -name '*.py' ! -name '*.pl')
{
  pick $((mix_mb * mb * 45 / 100)) /usr/include /usr/share/doc /usr/lib/python3 /usr/share/perl /usr/share/cmake* -- "${textlike[@]}"
  pick $((mix_mb * mb * 35 / 100)) /usr/bin /usr/lib/x86_64-linux-gnu /usr/libexec /usr/lib/gcc -- "${binary[@]}"
  pick $((mix_mb * mb * 20 / 100)) /usr/share /usr/lib -- "${packed[@]}"
} | copy_list "$work/corpus/mix"

# Windows file names ignore case: of names that differ in case only
# (xt_DSCP.h and xt_dscp.h, or a folder spelled two ways), the first in
# sorted order stays, so that the programs run under Wine write the same tree.
python3 - "$work/corpus/mix" <<'EOF'
import os, shutil, sys
root = sys.argv[1]
seen = set()  # lower-case relative paths kept
for folder, dirs, files in os.walk(root):
    dirs.sort()
    rel = os.path.relpath(folder, root)
    for name in dirs + sorted(files):
        path = os.path.normpath(os.path.join(rel, name)).lower()
        if path not in seen:
            seen.add(path)
        elif name in dirs:
            dirs.remove(name)  # not walked into
            shutil.rmtree(os.path.join(folder, name))
        else:
            os.remove(os.path.join(folder, name))
EOF

# One big compressible text file: text files of the machine, one after the
# other, repeated as needed, cut at the size asked.
mkdir -p "$work/corpus/text" "$work/corpus/small"
pick $((text_mb * mb)) /usr/include /usr/share/doc /usr/lib/python3 /usr/share/perl -- "${textlike[@]}" \
  > "$work/textlist"
xargs -0 cat < "$work/textlist" > "$work/textsource" 2>/dev/null || true
[[ -s $work/textsource ]] || { echo "compare.sh: no text files found" >&2; exit 1; }
while (($(stat -c %s "$work/textsource") < text_mb * mb)); do
  cat "$work/textsource" "$work/textsource" > "$work/textsource2"
  mv "$work/textsource2" "$work/textsource"
done
head -c $((text_mb * mb)) "$work/textsource" > "$work/corpus/text/big.txt"

# Small files: slices of 1024-4096 bytes of the same text, 200 to a folder.
python3 - "$work/textsource" "$work/corpus/small" "$small_files" <<'EOF'
import os, sys
src, dest, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(src, 'rb').read()
seed, pos = 12345, 0
for i in range(count):
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    size = 1024 + seed % 3073
    if pos + size > len(data):
        pos = 0
    folder = os.path.join(dest, 'd%03d' % (i // 200))
    if i % 200 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'f%05d.txt' % i), 'wb') as f:
        f.write(data[pos:pos + size])
    pos += size
EOF
rm -f "$work/textsource" "$work/textlist"

archives=(mix text small)
for a in "${archives[@]}"; do
  (cd "$work/corpus/$a" && zip -9 -r -q "$work/zips/$a.zip" .)
  cat /usr/bin/unzipsfx "$work/zips/$a.zip" > "$work/zips/$a.sfx"
  zip -A -q "$work/zips/$a.sfx"
  chmod +x "$work/zips/$a.sfx"
  # --overwrite: no existence check per file, as with ours (-y) and the
  # peers (-o, -y), which extract into a fresh folder all the same.
  if ((wine)) && [[ " $wine_on " == *" $a "* ]]; then "$mksfx" --stub "$stub64" --overwrite -o "$work/zips/$a.exe" --zip "$work/zips/$a.zip" >/dev/null; fi
  files=$(find "$work/corpus/$a" -type f | wc -l)
  size=$(du -sb "$work/corpus/$a" | cut -f1)
  zsize=$(stat -c %s "$work/zips/$a.zip")
  printf '   %-6s %6d files, %8.1f MB, zip -9: %8.1f MB\n' "$a" "$files" \
    "$(echo "$size / $mb" | bc -l)" "$(echo "$zsize / $mb" | bc -l)" >&2
done

tools=(ours unzip unzipsfx 7z bsdtar cp)
if ((wine)); then
  log "starting a Wine session"
  tests/wine/session.sh start "$session" >/dev/null
  eval "$(tests/wine/session.sh env "$session")"
  # Wine stops its own service processes a moment after the last program of
  # the session ends, and starts them again (seconds) with the next one: a
  # program kept open for the whole run keeps them up, so that the figures
  # hold the stub's own work and a steady start-up only.
  # shellcheck disable=SC2153  # WINE comes from the session's env file
  "$WINE" notepad >/dev/null 2>&1 </dev/null &
  keeper=$!
  sleep 5
  mkdir -p "$work/corpus/tiny"
  echo hello > "$work/corpus/tiny/hello.txt"
  (cd "$work/corpus/tiny" && zip -9 -q "$work/zips/tiny.zip" hello.txt)
  "$mksfx" --stub "$stub64" --overwrite -o "$work/zips/tiny.exe" --zip "$work/zips/tiny.zip" >/dev/null
  tools+=(wine-start wine-stub)
  if [[ -n $sevenza ]]; then tools+=(7za-start 7za-wine); else log "7za-wine unavailable: $sevenza_missing"; fi
fi

# Sets `cmd` to the command that extracts archive $2 with tool $1 into the
# fresh folder $3.
tool_command() {
  local tool=$1 a=$2 dest=$3
  # The same folders as Windows paths, for the programs run under Wine.
  local wdest="Z:${dest//\//\\}" wzips="Z:${work//\//\\}\\zips"
  case $tool in
    ours) cmd=("$unsfx" -y -q -o "$dest" "$work/zips/$a.zip") ;;
    unzip) cmd=(unzip -o -q "$work/zips/$a.zip" -d "$dest") ;;
    unzipsfx) cmd=("$work/zips/$a.sfx" -o -q -d "$dest") ;;
    7z) cmd=(7z x -y -bd -o"$dest" "$work/zips/$a.zip") ;;
    bsdtar) cmd=(bsdtar -xf "$work/zips/$a.zip" -C "$dest") ;;
    cp) cmd=(cp -r "$work/corpus/$a" "$dest") ;;
    # No `timeout` around Wine: run outside the terminal's foreground
    # process group, Wine's start-up alone takes seconds longer.
    wine-start) cmd=("$WINE" "$work/zips/tiny.exe" -auto "$wdest") ;;
    wine-stub) cmd=("$WINE" "$work/zips/$a.exe" -auto "$wdest") ;;
    7za-start) cmd=("$WINE" "$sevenza" x -y -bd "-o$wdest" "$wzips\\tiny.zip") ;;
    7za-wine) cmd=("$WINE" "$sevenza" x -y -bd "-o$wdest" "$wzips\\$a.zip") ;;
  esac
}

# Times one run: appends "seconds rss_kb" to $work/times/<archive>.<tool>.
status=0
time_one() {
  local tool=$1 a=$2 record=$3
  local dest=$work/out/$a-$tool
  rm -rf "$dest"
  # cp -r makes the folder itself; the others get an empty one.
  [[ $tool == cp ]] || mkdir -p "$dest"
  sync
  local t0 t1 rc=0
  local cmd=()
  tool_command "$tool" "$a" "$dest"
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "${cmd[@]}" >"$work/tool.log" 2>&1 </dev/null || rc=$?
  t1=$(date +%s%N)
  if ((rc != 0)); then
    echo "compare.sh: $tool on $a.zip failed (exit $rc):" >&2
    tail -5 "$work/tool.log" >&2
    status=1
  fi
  if ((record)); then
    echo "$(((t1 - t0) / 1000000)) $(tail -1 "$work/rss")" >> "$work/times/$a.$tool"
  fi
  # Our output, the stub's and the Windows peer's must be the input tree,
  # byte for byte.
  if [[ $tool == ours || $tool == wine-stub || $tool == 7za-wine ]] && [[ ! -e $work/checked.$a.$tool ]]; then
    if ! diff -r -q "$work/corpus/$a" "$dest" >"$work/diff.log" 2>&1; then
      echo "compare.sh: $tool's output of $a.zip differs from the input:" >&2
      head -5 "$work/diff.log" >&2
      status=1
    fi
    touch "$work/checked.$a.$tool"
  fi
  rm -rf "$dest"
}

mkdir -p "$work/times"
for ((rep = 1 - warmup; rep <= reps; rep++)); do
  if ((rep < 1)); then log "warm-up round"; else log "repetition $rep of $reps"; fi
  for a in "${archives[@]}"; do
    # Rotate the order of the tools from one repetition to the next.
    n=${#tools[@]}
    for ((i = 0; i < n; i++)); do
      tool=${tools[$(((i + rep + n) % n))]}
      if [[ $tool == wine-* || $tool == 7za-* ]] && [[ " $wine_on " != *" $a "* ]]; then continue; fi
      time_one "$tool" "$a" $((rep >= 1))
    done
  done
done

# --- report ----------------------------------------------------------------
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { echo "$1" | bc -l; }
# A net figure under Wine: name, milliseconds, and the two runs it is the
# difference of (a run less the same program's start-up).
net_line() {
  printf '  %-10s %9.3f %9s %10s %11.2fx   (%s - %s; ours = 1)\n' "$1" \
    "$(calc "$2 / 1000")" - - "$(calc "$2 / $ours")" "$3" "$4"
}
# A target line: what, the condition for bc, and the ratios to show.
target() {
  printf '  target %-29s %s (%s)\n' "$1:" "$( (($(calc "$2"))) && echo met || echo MISSED)" "$3"
}

echo
echo "Whole extraction, $reps repetition(s), medians (host: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
for a in "${archives[@]}"; do
  files=$(find "$work/corpus/$a" -type f | wc -l)
  size=$(du -sb "$work/corpus/$a" | cut -f1)
  printf '\n%s: %d files, %.1f MB (zip -9: %.1f MB)\n' "$a" "$files" \
    "$(calc "$size / $mb")" "$(calc "$(stat -c %s "$work/zips/$a.zip") / $mb")"
  printf '  %-10s %9s %9s %10s %12s\n' tool "median s" "best s" "peak RSS" "ratio/ours"
  ours=$(cut -d' ' -f1 "$work/times/$a.ours" | median)
  fastest='' fastest_tool=''
  unzip_med=
  declare -A med=()
  for tool in "${tools[@]}"; do
    f=$work/times/$a.$tool
    [[ -s $f ]] || continue
    m=$(cut -d' ' -f1 "$f" | median)
    best=$(cut -d' ' -f1 "$f" | sort -n | head -1)
    rss=$(cut -d' ' -f2 "$f" | sort -n | tail -1)
    med[$tool]=$m
    name=$tool; [[ $tool == cp ]] && name="cp -r"
    printf '  %-10s %9.3f %9.3f %8.1f MB %11.2fx\n' "$name" "$(calc "$m / 1000")" \
      "$(calc "$best / 1000")" "$(calc "$rss / 1024")" "$(calc "$m / $ours")"
    case $tool in
      unzip|unzipsfx|7z|bsdtar)
        if [[ -z $fastest ]] || ((m < fastest)); then fastest=$m; fastest_tool=$tool; fi ;;
    esac
  done
  net='' sevenza_net=''
  if [[ -n ${med[wine-stub]:-} ]]; then
    net=$(calc "${med[wine-stub]} - ${med[wine-start]}")
    net_line stub-net "$net" wine-stub wine-start
    if [[ -n ${med[7za-wine]:-} ]]; then
      sevenza_net=$(calc "${med[7za-wine]} - ${med[7za-start]}")
      net_line 7za-net "$sevenza_net" 7za-wine 7za-start
    else
      printf '  %-10s unavailable (%s)\n' 7za-wine "$sevenza_missing"
    fi
  fi
  unzip_med=${med[unzip]}
  target "ours <= 0.7x unzip" "$ours <= 0.7 * $unzip_med" \
    "$(printf 'ours/unzip = %.2f' "$(calc "$ours / $unzip_med")")"
  target "ours <= fastest peer" "$ours <= $fastest" \
    "$(printf 'fastest: %s, ours/%s = %.2f' "$fastest_tool" "$fastest_tool" "$(calc "$ours / $fastest")")"
  if [[ -n $sevenza_net ]]; then
    target "wine-stub <= 1.0x 7za-wine" "${med[wine-stub]} <= ${med[7za-wine]}" \
      "$(printf 'wine-stub/7za-wine = %.2f; net: stub-net/7za-net = %.2f' \
          "$(calc "${med[wine-stub]} / ${med[7za-wine]}")" "$(calc "$net / $sevenza_net")")"
  fi
  if [[ -n $net && $a == text ]]; then
    target "stub-net <= 2x ours" "$net <= 2 * $ours" "$(printf 'stub-net/ours = %.2f' "$(calc "$net / $ours")")"
  fi
  unset med
done

if ((wine)); then
  # Where the stub's time under Wine goes: each call it makes, timed alone
  # (bench/windows/wincalls.c).
  echo
  echo "Windows calls under Wine, mean time per call:"
  mkdir -p "$work/calls"
  "$WINE" "$wincalls" "Z:${work//\//\\}\\calls\\probe" </dev/null || status=1
  rm -rf "$work/calls"
fi

if ((codecs)); then
  echo
  log "codec benchmarks (bench/run.sh)"
  bench/run.sh "$benchdir"
fi
exit $status
