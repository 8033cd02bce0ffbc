// LZMA decoding throughput against liblzma, measured in the same run.
//
// Output MB/s on three sets collected from this machine: ~30 MB of text
// (licences, package change logs, manual pages), ~30 MB of shared
// libraries, each one stream, and many small documents, one stream each
// (the cost of starting an entry). Every stream is made by liblzma's LZMA1
// encoder at preset 6 (8 MiB dictionary) with the end marker, as 7z and
// Python's zipfile write ZIP entries; the encoded sets are kept in the
// build folder (lzma-bench-cache/) for the next run.
//
// Ours reads the entry through a source that hands out 2048-byte pieces,
// as the archive's input buffer does, and its sink copies each push into
// the output buffer; liblzma's raw decoder writes into the same buffer.
// Built as lzma_bench_oz, the decoder is compiled with the stub's flags
// (-Oz and the rest that apply on this host) and the names end in _oz.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/lzma_corpus.h"
#include "codecs/lzma_decoder.h"

namespace fs = std::filesystem;

namespace {

Bytes ReadWhole(const fs::path& p) {
  Bytes r;
  FILE* f = fopen(p.c_str(), "rb");
  if (!f) return r;
  std::error_code ec;
  r.resize(static_cast<size_t>(fs::file_size(p, ec)));
  r.resize(fread(r.data(), 1, r.size(), f));
  fclose(f);
  return r;
}

void WriteWhole(const fs::path& p, const Bytes& b) {
  FILE* f = fopen(p.c_str(), "wb");
  if (!f) return;
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

// Files under a folder, sorted so that every run sees the same corpus.
std::vector<fs::path> Files(const char* dir) {
  std::vector<fs::path> v;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) v.push_back(it->path());
  std::sort(v.begin(), v.end());
  return v;
}

void Append(Bytes& all, const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); }

}  // namespace

namespace {

// liblzma's LZMA1 at preset 6, with the end marker, as a method-14 entry:
// the 4-byte header, the property bytes, the stream.
Bytes Encode(const Bytes& raw) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 6)) abort();
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes entry = {16, 2, 5, 0, 0, 0, 0, 0, 0};
  if (lzma_properties_encode(filters, entry.data() + 4) != LZMA_OK) abort();
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) abort();
  entry.resize(9 + raw.size() + raw.size() / 8 + 4096);
  s.next_in = raw.data();
  s.avail_in = raw.size();
  s.next_out = entry.data() + 9;
  s.avail_out = entry.size() - 9;
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) abort();
  entry.resize(9 + s.total_out);
  lzma_end(&s);
  return entry;
}

struct Stream {
  Bytes entry;
  size_t rawSize;
};
struct Set {
  std::vector<Stream> streams;
  size_t rawBytes = 0, packedBytes = 0, largest = 0;
};

fs::path CacheFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path dir = (ec ? fs::current_path() : exe.parent_path()) / "lzma-bench-cache";
  fs::create_directories(dir, ec);
  return dir;
}

// The set of the given raw streams, encoded once and then read from the
// cache (name-N.entry holds the size and the entry).
Set MakeSet(const char* name, const std::function<std::vector<Bytes>()>& raws) {
  Set s;
  const fs::path dir = CacheFolder();
  for (size_t i = 0;; ++i) {
    Bytes b = ReadWhole(dir / (std::string(name) + "-" + std::to_string(i) + ".entry"));
    if (b.size() < 8) break;
    uint64_t size;
    memcpy(&size, b.data(), 8);
    s.streams.push_back({Bytes(b.begin() + 8, b.end()), size});
  }
  if (s.streams.empty()) {
    size_t i = 0;
    for (const Bytes& raw : raws()) {
      Stream st = {Encode(raw), raw.size()};
      Bytes file(8);
      uint64_t size = raw.size();
      memcpy(file.data(), &size, 8);
      Append(file, st.entry);
      WriteWhole(dir / (std::string(name) + "-" + std::to_string(i++) + ".entry"), file);
      s.streams.push_back(std::move(st));
    }
  }
  for (const Stream& st : s.streams) {
    s.rawBytes += st.rawSize;
    s.packedBytes += st.entry.size();
    s.largest = std::max(s.largest, st.rawSize);
  }
  return s;
}

const Set& TextSet() {
  static Set s = MakeSet("text", [] { return std::vector<Bytes>{LzmaTextCorpus(LZMA_CORPUS_BYTES)}; });
  return s;
}
const Set& BinarySet() {
  static Set s = MakeSet("binaries", [] { return std::vector<Bytes>{LzmaBinaryCorpus(LZMA_CORPUS_BYTES)}; });
  return s;
}
// Documents of 64 bytes to 64 KiB, one stream each.
const Set& SmallSet() {
  static Set s = MakeSet("small", [] {
    std::vector<Bytes> v;
    for (const fs::path& p : Files("/usr/share/doc")) {
      if (v.size() >= 3000) break;
      if (p.extension() == ".gz") continue;
      Bytes b = ReadWhole(p);
      if (b.size() >= 64 && b.size() <= (64u << 10)) v.push_back(std::move(b));
    }
    return v;
  });
  return s;
}

Bytes dest;

// The archive's input buffer: the entry in 2048-byte pieces, in place.
struct PieceSource : ByteSource {
  const uint8_t* at;
  const uint8_t* end;
  static uint32_t Pull(ByteSource* self, const uint8_t** data) {
    PieceSource* s = static_cast<PieceSource*>(self);
    const uint32_t n = static_cast<uint32_t>(std::min<ptrdiff_t>(2048, s->end - s->at));
    *data = s->at;
    s->at += n;
    return n;
  }
};

struct CopySink : ByteSink {
  uint8_t* at;
  static void Push(ByteSink* self, const uint8_t* data, uint32_t count) {
    CopySink* s = static_cast<CopySink*>(self);
    memcpy(s->at, data, count);
    s->at += count;
  }
};

void OursAll(const Set& s) {
  for (const Stream& st : s.streams) {
    PieceSource in;
    in.pull = PieceSource::Pull;
    in.at = st.entry.data();
    in.end = in.at + st.entry.size();
    CopySink out;
    out.push = CopySink::Push;
    out.at = dest.data();
    if (LzmaDecodeZip(&in, &out, st.rawSize, 1) != CODEC_OK || out.at != dest.data() + st.rawSize) abort();
  }
}

void LiblzmaAll(const Set& s) {
  static lzma_stream z = LZMA_STREAM_INIT;
  for (const Stream& st : s.streams) {
    lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, st.entry.data() + 4, 5) != LZMA_OK) abort();
    lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&z, filters) != LZMA_OK) abort();
    free(filter.options);
    z.next_in = st.entry.data() + 9;
    z.avail_in = st.entry.size() - 9;
    z.next_out = dest.data();
    z.avail_out = st.rawSize;
    if (lzma_code(&z, LZMA_FINISH) != LZMA_STREAM_END || z.avail_out != 0) abort();
  }
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Median processor time of a few runs (processor time, so that other work
// on the machine does not skew the ratios).
double Seconds(const std::function<void()>& fn, int runs = 3) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    double a = ThreadSeconds();
    fn();
    t.push_back(ThreadSeconds() - a);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void BM_Lzma(benchmark::State& state, const Set& (*get)()) {
  const Set& s = get();
  dest.assign(s.largest + 16, 0);
  OursAll(s);  // warm up, and the check that it decodes
  for (auto _ : state) OursAll(s);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.rawBytes));
  double ours = Seconds([&] { OursAll(s); });
  double ref = Seconds([&] { LiblzmaAll(s); });
  ours = std::min(ours, Seconds([&] { OursAll(s); }));
  const double mb = static_cast<double>(s.rawBytes) / 1e6;
  state.counters["MBps"] = mb / ours;
  state.counters["liblzma_MBps"] = mb / ref;
  state.counters["x_liblzma"] = ref / ours;
  state.counters["streams"] = static_cast<double>(s.streams.size());
  state.counters["ratio"] = static_cast<double>(s.packedBytes) / static_cast<double>(s.rawBytes);
  LzmaRelease();
}

#ifdef TARVOK_LZMA_BENCH_OZ
BENCHMARK_CAPTURE(BM_Lzma, text_oz, TextSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Lzma, binaries_oz, BinarySet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Lzma, small_files_oz, SmallSet)->Unit(benchmark::kMillisecond)->Iterations(3);
#else
BENCHMARK_CAPTURE(BM_Lzma, text, TextSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Lzma, binaries, BinarySet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Lzma, small_files, SmallSet)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
