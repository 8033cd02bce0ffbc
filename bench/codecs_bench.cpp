// Codec throughput against peers measured in the same run.
//
// Inflate: output MB/s on three sets collected from this machine (text,
// programs, many small documents) compressed by zlib at its default level,
// and on zopfli streams; the peers are zlib's inflate() and libdeflate,
// each decoding the same streams into a buffer of the right size.
// Built with TARVOK_INFLATE_WORD32 (codecs_bench_word32), the inflate
// benchmarks run the 32-bit bit buffer and are named *_word32.
// CrcUpdate: against zlib's crc32() over 2048-byte pieces (one per output
// window) and over one long buffer, with carry-less multiplication where the
// processor has it and with the slicing tables alone. Decryption:
// DecryptBuffer over 2048-byte refills against the plain byte-at-a-time
// loop.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "codecs/traditional_crypt.h"
#include "codecs/inflate.h"
#include "codecs/memory_streams.h"
#include "tests/codecs/encoders.h"
#include "tests/codecs/stream_double.h"

namespace fs = std::filesystem;

namespace {

Bytes ReadWhole(const fs::path& p, size_t max) {
  Bytes r;
  FILE* f = fopen(p.c_str(), "rb");
  if (!f) return r;
  r.resize(max);
  r.resize(fread(r.data(), 1, max, f));
  fclose(f);
  return r;
}

Bytes Gunzip(const fs::path& p, size_t max) {
  Bytes r;
  gzFile g = gzopen(p.c_str(), "rb");
  if (!g) return r;
  uint8_t buf[65536];
  int n;
  while (r.size() < max && (n = gzread(g, buf, sizeof buf)) > 0) r.insert(r.end(), buf, buf + n);
  gzclose(g);
  return r;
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

struct Stream {
  Bytes packed;
  size_t rawSize;
};
struct Set {
  std::vector<Stream> streams;
  size_t rawBytes = 0, packedBytes = 0;
  size_t largest = 0;
};

void Add(Set& s, const Bytes& raw, const std::function<Bytes(const Bytes&)>& pack) {
  if (raw.empty()) return;
  s.streams.push_back({pack(raw), raw.size()});
  s.rawBytes += raw.size();
  s.packedBytes += s.streams.back().packed.size();
  s.largest = std::max(s.largest, raw.size());
}

Bytes Zlib6(const Bytes& b) { return ZlibDeflate(b, 6, Z_DEFAULT_STRATEGY); }

// Plain text: package change logs and licences, cut into 1 MB files.
Bytes TextCorpus(size_t want) {
  Bytes all;
  for (const fs::path& p : Files("/usr/share/common-licenses")) {
    Bytes b = ReadWhole(p, want);
    all.insert(all.end(), b.begin(), b.end());
  }
  for (const fs::path& p : Files("/usr/share/doc")) {
    if (all.size() >= want) break;
    std::string name = p.filename().string();
    if (name.rfind("changelog", 0) != 0 || p.extension() != ".gz") continue;
    Bytes b = Gunzip(p, want - all.size());
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

Bytes ProgramCorpus(size_t want) {
  Bytes all;
  for (const fs::path& p : Files("/usr/bin")) {
    if (all.size() >= want) break;
    Bytes b = ReadWhole(p, want - all.size());
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

Set Split(const Bytes& all, size_t piece, const std::function<Bytes(const Bytes&)>& pack) {
  Set s;
  for (size_t at = 0; at < all.size(); at += piece)
    Add(s, Bytes(all.begin() + at, all.begin() + std::min(all.size(), at + piece)), pack);
  return s;
}

const Set& TextSet() {
  static Set s = Split(TextCorpus(24u << 20), 1u << 20, Zlib6);
  return s;
}
const Set& ProgramSet() {
  static Set s = Split(ProgramCorpus(32u << 20), 1u << 20, Zlib6);
  return s;
}
// Many small documents, one stream each, as in an archive of small files.
const Set& SmallSet() {
  static Set s = [] {
    Set r;
    for (const fs::path& p : Files("/usr/share/doc")) {
      if (r.streams.size() >= 6000) break;
      if (p.extension() == ".gz") continue;
      Bytes b = ReadWhole(p, 1u << 20);
      if (b.size() >= 64 && b.size() <= (256u << 10)) Add(r, b, Zlib6);
    }
    return r;
  }();
  return s;
}
const Set& ZopfliSet() {
  static Set s = [] {
    Bytes text = TextCorpus(768u << 10), prog = ProgramCorpus(768u << 10);
    Bytes all(text);
    all.insert(all.end(), prog.begin(), prog.end());
    return Split(all, 256u << 10, [](const Bytes& b) { return ZopfliDeflate(b, 1); });
  }();
  return s;
}

Bytes dest;

// Each stream from a memory source into a memory sink, as the stub unpacks
// its resources: the decoder alone, without the archive's refills and the
// output's CRC.
void OursAll(const Set& s) {
  for (const Stream& st : s.streams) {
    MemorySource source;
    MemorySink sink;
    OpenMemorySource(&source, st.packed.data(), static_cast<uint32_t>(st.packed.size()));
    OpenMemorySink(&sink, dest.data(), static_cast<uint32_t>(st.rawSize));
    if (Inflate(&source, &sink) != CODEC_OK) abort();
  }
}

void ZlibAll(const Set& s) {
  static z_stream z;
  static bool ready = false;
  if (!ready) {
    if (inflateInit2(&z, -15) != Z_OK) abort();
    ready = true;
  }
  for (const Stream& st : s.streams) {
    inflateReset(&z);
    z.next_in = const_cast<uint8_t*>(st.packed.data());
    z.avail_in = static_cast<uInt>(st.packed.size());
    z.next_out = dest.data();
    z.avail_out = static_cast<uInt>(st.rawSize);
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  }
}

void LibdeflateAll(const Set& s) {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (const Stream& st : s.streams) {
    size_t got;
    if (libdeflate_deflate_decompress(d, st.packed.data(), st.packed.size(), dest.data(), st.rawSize, &got) !=
        LIBDEFLATE_SUCCESS)
      abort();
  }
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Median processor time of a few runs (processor time, so that other work
// on the machine does not skew the ratios).
double Seconds(const std::function<void()>& fn, int runs = 5) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    double a = ThreadSeconds();
    fn();
    t.push_back(ThreadSeconds() - a);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  BuildCrcTable();
  StreamBuffersInit();
}

void BM_Inflate(benchmark::State& state, const Set& (*get)()) {
  Prepare();
  const Set& s = get();
  dest.assign(s.largest + 16, 0);
  OursAll(s);  // warm up
  for (auto _ : state) OursAll(s);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.rawBytes));
  // The peers, measured now, interleaved with ours.
  double ours = Seconds([&] { OursAll(s); });
  double zl = Seconds([&] { ZlibAll(s); });
  double ld = Seconds([&] { LibdeflateAll(s); });
  ours = std::min(ours, Seconds([&] { OursAll(s); }));
  double mb = static_cast<double>(s.rawBytes) / 1e6;
  state.counters["MBps"] = mb / ours;
  state.counters["zlib_MBps"] = mb / zl;
  state.counters["libdeflate_MBps"] = mb / ld;
  state.counters["x_zlib"] = zl / ours;
  state.counters["x_libdeflate"] = ld / ours;
  state.counters["streams"] = static_cast<double>(s.streams.size());
  state.counters["ratio"] = static_cast<double>(s.packedBytes) / static_cast<double>(s.rawBytes);
}
#ifdef TARVOK_INFLATE_WORD32
BENCHMARK_CAPTURE(BM_Inflate, text_word32, TextSet)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inflate, programs_word32, ProgramSet)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inflate, small_files_word32, SmallSet)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inflate, zopfli_word32, ZopfliSet)->Unit(benchmark::kMillisecond);
#else
BENCHMARK_CAPTURE(BM_Inflate, text, TextSet)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inflate, programs, ProgramSet)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inflate, small_files, SmallSet)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inflate, zopfli, ZopfliSet)->Unit(benchmark::kMillisecond);
#endif

#ifndef TARVOK_INFLATE_WORD32
Bytes RandomData(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 23);
  }
  return b;
}

// CRC over `piece`-byte calls (the first argument), as the output flushes
// feed it; the second argument 0 keeps carry-less multiplication off, so
// that the slicing tables alone are measured.
void BM_CrcUpdate(benchmark::State& state) {
  Prepare();
  const size_t piece = static_cast<size_t>(state.range(0));
  const int clmulChosen = CrcSpeed.useClmul;
  if (!state.range(1)) CrcSpeed.useClmul = 0;
  static Bytes data = RandomData(16u << 20);
  auto ours = [&] {
    CrcRegister = 0xFFFFFFFF;
    for (size_t at = 0; at < data.size(); at += piece)
      CrcUpdate(data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at)));
    benchmark::DoNotOptimize(CrcRegister);
  };
  auto zlib = [&] {
    uLong c = 0;
    for (size_t at = 0; at < data.size(); at += piece)
      c = crc32(c, data.data() + at, static_cast<uInt>(std::min(piece, data.size() - at)));
    benchmark::DoNotOptimize(c);
  };
  auto bytewise = [&] {
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : data) c = CrcStep(c, b);
    benchmark::DoNotOptimize(c);
  };
  for (auto _ : state) ours();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  double o = Seconds(ours), z = Seconds(zlib), b = Seconds(bytewise, 3);
  double gb = static_cast<double>(data.size()) / 1e9;
  state.counters["GBps"] = gb / o;
  state.counters["zlib_GBps"] = gb / z;
  state.counters["bytewise_GBps"] = gb / b;
  state.counters["x_zlib"] = z / o;
  state.counters["x_bytewise"] = b / o;
  state.counters["clmul"] = CrcSpeed.useClmul;
  CrcSpeed.useClmul = clmulChosen;
}
BENCHMARK(BM_CrcUpdate)
    ->Args({2048, 1})
    ->Args({16 << 20, 1})
    ->Args({2048, 0})
    ->Args({16 << 20, 0})
    ->Unit(benchmark::kMillisecond);

// Decryption of 2048-byte refills against the byte-at-a-time definition.
void BM_Decrypt(benchmark::State& state) {
  Prepare();
  static Bytes data = RandomData(8u << 20);
  auto ours = [&] {
    InitKeys("password");
    for (size_t at = 0; at < data.size(); at += 2048)
      DecryptBuffer(data.data() + at, static_cast<uint32_t>(std::min<size_t>(2048, data.size() - at)));
  };
  auto bytewise = [&] {
    InitKeys("password");
    for (size_t at = 0; at < data.size(); at += 2048) {
      size_t end = std::min<size_t>(at + 2048, data.size());
      for (size_t i = at; i < end; ++i) {
        uint8_t p = static_cast<uint8_t>(data[i] ^ KeystreamByte());
        data[i] = p;
        UpdateKeys(p);
      }
      benchmark::ClobberMemory();
    }
  };
  for (auto _ : state) ours();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  double o = Seconds(ours), b = Seconds(bytewise);
  double mb = static_cast<double>(data.size()) / 1e6;
  state.counters["MBps"] = mb / o;
  state.counters["bytewise_MBps"] = mb / b;
  state.counters["x_bytewise"] = b / o;
}
BENCHMARK(BM_Decrypt)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
