#!/usr/bin/env bash
# Runs every fuzz target in turn, one process each (one job, one worker),
# for the given number of seconds, starting from the committed seed corpus.
# New inputs go to a working corpus in the build folder, crashes to its
# artifacts folder; the executions of each target are printed at the end.
#
#   fuzz/run.sh [seconds-per-target] [build-folder] [target...]
#
# The build folder (default build/fuzz) is made with
#   cmake -C fuzz/config.cmake -S . -B build/fuzz && cmake --build build/fuzz --target fuzz_all
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

seconds=${1:-60}
build=${2:-build/fuzz}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
((${#targets[@]})) || targets=(inflate huffman extract startup image lzma)

bin=$build/fuzz-bin
if [[ ! -d $bin ]]; then
  echo "no fuzz targets in $bin: build them first (see fuzz/README.md)" >&2
  exit 2
fi

declare -A max_len=([inflate]=8192 [huffman]=256 [extract]=16384 [startup]=4096 [image]=16384 [lzma]=8192)
status=0
summary=()
for t in "${targets[@]}"; do
  work=$build/fuzz-work/$t
  artifacts=$build/fuzz-artifacts/$t
  mkdir -p "$work" "$artifacts"
  log=$build/fuzz-work/$t.log
  echo "== $t: ${seconds}s"
  "$bin/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len="${max_len[$t]}" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" fuzz/corpus/"$t" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [[ -n $runs ]] || runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  if ((rc != 0)); then
    status=1
    summary+=("$t: FINDING after ${runs:-?} executions (exit $rc); see $log and $artifacts")
    grep -m5 -E 'ERROR|fuzz finding|SUMMARY' "$log" >&2
  else
    summary+=("$t: ${runs:-?} executions, no finding")
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
