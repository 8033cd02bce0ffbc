#!/usr/bin/env bash
# Configures the optimised host build with benchmarks, builds the codec
# benchmarks and runs them. Usage, from anywhere in the repository:
#
#   bench/run.sh [build-dir] [benchmark options...]
#
# The build directory defaults to build/bench. Options go to both benchmark
# programs, e.g. --benchmark_filter=Inflate: codecs_bench (the host's
# inflate with its 64-bit bit buffer, CRC-32, decryption), then
# codecs_bench_word32 (inflate with the 32-bit bit buffer of the i686
# product). The corpus is collected at run time from files of this machine
# (licence texts, package documentation, programs); nothing large is kept in
# the repository.
#
# Each benchmark prints our throughput and, as counters measured in the same
# run, the peers' throughput and our ratio to them (x_zlib, x_libdeflate,
# x_bytewise: above 1 means faster than the peer).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench}"
[[ $# -gt 0 ]] && shift
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target codecs_bench codecs_bench_word32 -j2
"$build/bench/codecs_bench" --benchmark_counters_tabular=true "$@"
"$build/bench/codecs_bench_word32" --benchmark_counters_tabular=true "$@"
