// The LZMA benchmark's corpora, collected from files of this machine: the
// benchmark (lzma_bench.cpp) and the command-line driver (lzma_unzip.cpp,
// which writes them out for bench/lzma_compare.sh) read the same bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

typedef std::vector<uint8_t> Bytes;

// Licences, package change logs and read-me files, manual pages (gunzipped).
Bytes LzmaTextCorpus(size_t want);
// Shared libraries of /usr/lib/x86_64-linux-gnu.
Bytes LzmaBinaryCorpus(size_t want);
// The corpus sizes of the benchmark and the comparison.
enum : size_t { LZMA_CORPUS_BYTES = 30u << 20 };
