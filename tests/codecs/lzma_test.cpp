#include "codecs/lzma_decoder.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host_user.h"
#include "base/abort.h"
#include "tests/codecs/byte_stream_double.h"
#include "tests/codecs/corpus.h"
#include "tests/support/saved_globals.h"

namespace {

// ---- Streams from liblzma

// What liblzma's LZMA1 encoder is set to.
struct Coding {
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t dict = 1u << 20;
  uint32_t preset = 6;
  const uint8_t* presetDict = nullptr;
  uint32_t presetDictSize = 0;
};

enum class Encoder {
  Lzma1,           // LZMA_FILTER_LZMA1: always the end marker
  Lzma1ExtMarker,  // LZMA_FILTER_LZMA1EXT with the end marker
  Lzma1ExtNoMarker,
};

// The 4-byte header of method 14 (version 16.2, 5 property bytes).
const uint8_t kEntryHeader[4] = {16, 2, 5, 0};

// The entry data of method 14: the header, liblzma's property bytes and
// its raw stream of `data`.
Bytes EncodeEntry(const Bytes& data, const Coding& c, Encoder encoder) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, c.preset));
  opt.lc = c.lc;
  opt.lp = c.lp;
  opt.pb = c.pb;
  opt.dict_size = c.dict;
  opt.preset_dict = c.presetDict;
  opt.preset_dict_size = c.presetDictSize;
  opt.ext_flags = encoder == Encoder::Lzma1ExtMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_set_ext_size(opt, data.size());
  lzma_filter filters[2] = {{encoder == Encoder::Lzma1 ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes entry(kEntryHeader, kEntryHeader + sizeof kEntryHeader);
  entry.resize(sizeof kEntryHeader + 5);
  EXPECT_EQ(lzma_properties_encode(filters, entry.data() + sizeof kEntryHeader), LZMA_OK);
  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
  const size_t start = entry.size();
  entry.resize(start + data.size() + data.size() / 8 + 4096);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = entry.data() + start;
  s.avail_out = entry.size() - start;
  EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
  entry.resize(start + s.total_out);
  lzma_end(&s);
  return entry;
}

// liblzma's reading of an entry with a known size, the end marker allowed
// there: true with the output when it decodes. Streams with lc + lp above
// 4, which liblzma does not take, count as failures.
bool LiblzmaDecode(const Bytes& entry, uint64_t size, Bytes* out) {
  if (entry.size() < 9 + 5) return false;
  lzma_filter filter = {LZMA_FILTER_LZMA1EXT, nullptr};
  if (lzma_properties_decode(&filter, nullptr, entry.data() + 4, 5) != LZMA_OK) return false;
  lzma_options_lzma* opt = static_cast<lzma_options_lzma*>(filter.options);
  opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(*opt, size);
  lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  bool ok = lzma_raw_decoder(&s, filters) == LZMA_OK;
  free(opt);
  if (!ok) return false;
  out->assign(size + 1, 0);
  s.next_in = entry.data() + 9;
  s.avail_in = entry.size() - 9;
  s.next_out = out->data();
  s.avail_out = out->size();
  lzma_ret r = lzma_code(&s, LZMA_FINISH);
  out->resize(s.total_out);
  lzma_end(&s);
  return r == LZMA_STREAM_END;
}

// ---- Our decoder over the stand-ins

struct Decoded {
  CodecResult result;
  Bytes out;
  std::vector<uint32_t> pushes;
};

Decoded Decode(const Bytes& entry, uint64_t size, int marker, std::vector<uint32_t> chunks = {2048}) {
  ChunkSource source(entry, std::move(chunks));
  CollectSink sink;
  Decoded d;
  d.result = LzmaDecodeZip(&source, &sink, size, marker);
  d.out = std::move(sink.out);
  d.pushes = std::move(sink.pushes);
  return d;
}

// Every push holds at most LZMA_PUSH_STEP bytes.
void ExpectPushCadence(const Decoded& d) {
  for (uint32_t n : d.pushes) EXPECT_LE(n, LZMA_PUSH_STEP);
}

class LzmaTest : public ::testing::Test {
 protected:
  void TearDown() override { LzmaRelease(); }
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Runs of one byte of every length up to 300, and long ones (the longest
// match is 273 bytes; distance 1 copies).
Bytes LongRuns() {
  Bytes r(100000, 0);
  for (uint32_t i = 1; i <= 300; ++i) r.insert(r.end(), i, static_cast<uint8_t>(i));
  for (int i = 0; i < 20000; ++i) r.push_back("ab"[i & 1]);
  r.insert(r.end(), 70000, 0xFF);
  return r;
}

struct DifferentialCase {
  const char* name;
  Bytes data;
  Coding coding;
  std::vector<uint32_t> chunks;
};

Coding WithLcLpPb(uint32_t lc, uint32_t lp, uint32_t pb) {
  Coding c;
  c.lc = lc;
  c.lp = lp;
  c.pb = pb;
  return c;
}

std::vector<DifferentialCase> DifferentialCases() {
  const Bytes text = TextBytes(300000, 1);
  const Bytes binary = BinaryBytes(300000);
  Coding dict64k, dict4k, fast, extreme;
  dict64k.dict = 65536;
  dict4k.dict = 4096;
  fast.preset = 0;
  extreme.preset = 9 | LZMA_PRESET_EXTREME;
  std::vector<DifferentialCase> v = {
      {"empty", {}, {}, {2048}},
      {"one byte", {'x'}, {}, {2048}},
      {"text", text, {}, {2048}},
      {"licenses", SystemText(200000), {}, {2048}},
      {"binary", binary, {}, {2048}},
      {"incompressible", RandomBytes(70000, 3), {}, {2048}},
      {"long runs", LongRuns(), {}, {2048}},
      // Far matches and a text several times the window.
      {"window wraps, 64 KiB", Concat({FarMatches(300000, 9), TextBytes(400000, 2)}), dict64k, {2048}},
      {"window wraps, 4 KiB", Concat({TextBytes(60000, 3), RandomBytes(5000, 4), TextBytes(30000, 3)}), dict4k, {2048}},
      {"lc 0 lp 0 pb 0", text, WithLcLpPb(0, 0, 0), {2048}},
      {"lc 1 lp 3 pb 1", binary, WithLcLpPb(1, 3, 1), {2048}},
      {"lc 2 lp 2 pb 3", binary, WithLcLpPb(2, 2, 3), {2048}},
      {"lc 3 lp 1 pb 0", text, WithLcLpPb(3, 1, 0), {2048}},
      {"lc 4 lp 0 pb 4", binary, WithLcLpPb(4, 0, 4), {2048}},
      {"lc 0 lp 4 pb 4", binary, WithLcLpPb(0, 4, 4), {2048}},
      {"fast preset", text, fast, {2048}},
      {"extreme preset", binary, extreme, {2048}},
      // The input stage: chunks shorter than a symbol's reserve, around it,
      // and one byte at a time.
      {"one-byte chunks", TextBytes(30000, 6), {}, {1}},
      {"odd chunks", Concat({TextBytes(50000, 7), RandomBytes(20000, 8)}), {}, {63, 64, 65, 1, 2, 3, 700, 129, 2048}},
  };
  return v;
}

// Each case through each encoding, decoded as a ZIP entry says it: with
// its size and flag bit 1 when the stream has the marker, with no size at
// all, and with its size alone (the marker, when there, is accepted).
TEST_F(LzmaTest, DecodesWhatLiblzmaEncodes) {
  for (const DifferentialCase& c : DifferentialCases()) {
    SCOPED_TRACE(c.name);
    const uint64_t size = c.data.size();
    const Bytes marked = EncodeEntry(c.data, c.coding, Encoder::Lzma1);
    const Bytes extMarked = EncodeEntry(c.data, c.coding, Encoder::Lzma1ExtMarker);
    const Bytes unmarked = EncodeEntry(c.data, c.coding, Encoder::Lzma1ExtNoMarker);
    struct Run {
      const char* how;
      const Bytes& entry;
      uint64_t size;
      int marker;
    } runs[] = {
        {"marker, size known", marked, size, 1},
        {"marker, size unknown", marked, LZMA_SIZE_UNKNOWN, 1},
        {"marker, no flag", extMarked, size, 0},
        {"no marker", unmarked, size, 0},
    };
    for (const Run& r : runs) {
      SCOPED_TRACE(r.how);
      Decoded d = Decode(r.entry, r.size, r.marker, c.chunks);
      ASSERT_EQ(d.result, CODEC_OK);
      ASSERT_EQ(d.out.size(), c.data.size());
      ASSERT_TRUE(d.out == c.data);
      ExpectPushCadence(d);
    }
  }
}

// Output reaches the sink at least every LZMA_PUSH_STEP bytes, with a
// dictionary far larger than the output and with one that the output
// wraps many times (whose bytes must leave before they are overwritten).
TEST_F(LzmaTest, PushesAtLeastEveryStep) {
  const Bytes data = Concat({TextBytes(700000, 11), RandomBytes(100000, 12)});
  for (uint32_t dict : {64u << 20, 48u << 10}) {
    SCOPED_TRACE(dict);
    Coding c;
    c.dict = dict;
    Decoded d = Decode(EncodeEntry(data, c, Encoder::Lzma1), LZMA_SIZE_UNKNOWN, 1);
    ASSERT_EQ(d.result, CODEC_OK);
    ASSERT_TRUE(d.out == data);
    ExpectPushCadence(d);
    EXPECT_GE(d.pushes.size(), data.size() / LZMA_PUSH_STEP);
  }
}

TEST_F(LzmaTest, BytesAfterTheStreamAreIgnored) {
  const Bytes data = TextBytes(5000, 13);
  for (Encoder e : {Encoder::Lzma1, Encoder::Lzma1ExtNoMarker}) {
    Bytes entry = EncodeEntry(data, {}, e);
    entry.insert(entry.end(), 100, 0x5A);
    Decoded d = Decode(entry, data.size(), e == Encoder::Lzma1);
    EXPECT_EQ(d.result, CODEC_OK);
    EXPECT_TRUE(d.out == data);
  }
}

// ---- Damaged and hostile streams

struct DamagedCase {
  std::string name;
  Bytes entry;
  uint64_t size;
  int marker;
  CodecResult result;
};

Bytes WithByte(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

Bytes WithDictionary(Bytes b, uint32_t dict) {
  for (int i = 0; i < 4; ++i) b[5 + i] = static_cast<uint8_t>(dict >> (8 * i));
  return b;
}

std::vector<DamagedCase> DamagedCases() {
  const Bytes data = TextBytes(20000, 21);
  const uint64_t n = data.size();
  const Bytes plain = EncodeEntry(data, {}, Encoder::Lzma1ExtNoMarker);
  const Bytes marked = EncodeEntry(data, {}, Encoder::Lzma1);
  std::vector<DamagedCase> v;

  // Cut short anywhere: in the header, the range coder's first bytes, the
  // body, the final bytes.
  std::vector<size_t> cuts = {0, 1, 4, 8, 9, 10, 13};
  for (size_t at = 14; at + 10 < plain.size(); at += 97) cuts.push_back(at);
  for (size_t k = 1; k <= 10; ++k) cuts.push_back(plain.size() - k);
  for (size_t at : cuts) {
    v.push_back({"cut at " + std::to_string(at), Bytes(plain.begin(), plain.begin() + at), n, 0, CODEC_BAD_DATA});
    if (at < marked.size())
      v.push_back({"marked, cut at " + std::to_string(at), Bytes(marked.begin(), marked.begin() + at),
                   LZMA_SIZE_UNKNOWN, 1, CODEC_BAD_DATA});
  }
  v.push_back({"marked, last byte cut", Bytes(marked.begin(), marked.end() - 1), n, 1, CODEC_BAD_DATA});
  // The symbols decode, but the range coder's code does not end at 0.
  v.push_back({"last byte changed", WithByte(plain, plain.size() - 1, plain.back() ^ 0x40), n, 0, CODEC_BAD_DATA});
  v.push_back({"marked, last byte changed", WithByte(marked, marked.size() - 1, marked.back() ^ 0x01),
               LZMA_SIZE_UNKNOWN, 1, CODEC_BAD_DATA});

  // The header.
  v.push_back({"property byte 225", WithByte(plain, 4, 225), n, 0, CODEC_BAD_DATA});
  v.push_back({"property byte 255", WithByte(plain, 4, 255), n, 0, CODEC_BAD_DATA});
  v.push_back({"properties size 4", WithByte(plain, 2, 4), n, 0, CODEC_UNSUPPORTED});
  v.push_back({"properties size 6", WithByte(plain, 2, 6), n, 0, CODEC_UNSUPPORTED});
  v.push_back({"properties size 261", WithByte(WithByte(plain, 2, 5), 3, 1), n, 0, CODEC_UNSUPPORTED});
  v.push_back({"first range coder byte 1", WithByte(plain, 9, 1), n, 0, CODEC_BAD_DATA});
  {
    Bytes b = plain;
    for (size_t i = 10; i < 14; ++i) b[i] = 0xFF;
    v.push_back({"range coder code all ones", b, n, 0, CODEC_BAD_DATA});
  }

  // Where the stream ends against the size and the flag.
  v.push_back({"marker before the size", marked, n + 1, 1, CODEC_BAD_DATA});
  v.push_back({"marker before the size, no flag", marked, n + 1, 0, CODEC_BAD_DATA});
  v.push_back({"marker before a size 64 KiB on", marked, n + 65536, 1, CODEC_BAD_DATA});
  v.push_back({"output beyond the size", plain, n - 1, 0, CODEC_BAD_DATA});
  v.push_back({"output beyond the size, flag", marked, n - 1, 1, CODEC_BAD_DATA});
  v.push_back({"output beyond size 0", plain, 0, 0, CODEC_BAD_DATA});
  v.push_back({"no marker where the flag wants one", plain, n, 1, CODEC_BAD_DATA});
  v.push_back({"no marker and no size", plain, LZMA_SIZE_UNKNOWN, 0, CODEC_BAD_DATA});
  {
    // The last match runs over the size: the data ends in a long run.
    Bytes runs = Concat({TextBytes(3000, 22), Bytes(5000, 'z')});
    v.push_back({"match over the size", EncodeEntry(runs, {}, Encoder::Lzma1ExtNoMarker), runs.size() - 100, 0,
                 CODEC_BAD_DATA});
  }

  // Distances outside the history: a stream made against a preset
  // dictionary refers to bytes before its start; one whose far matches
  // lie beyond the dictionary that its header is made to claim.
  {
    static const Bytes preset = TextBytes(4000, 23);
    Coding c;
    c.presetDict = preset.data();
    c.presetDictSize = static_cast<uint32_t>(preset.size());
    Bytes again = Concat({preset, preset});
    v.push_back({"distance before the start", EncodeEntry(again, c, Encoder::Lzma1ExtNoMarker), again.size(), 0,
                 CODEC_BAD_DATA});
    v.push_back({"distance before the start, size unknown", EncodeEntry(again, c, Encoder::Lzma1), LZMA_SIZE_UNKNOWN, 1,
                 CODEC_BAD_DATA});
  }
  {
    Bytes far = FarMatches(100000, 24);
    Bytes entry = WithDictionary(EncodeEntry(far, {}, Encoder::Lzma1), 4096);
    v.push_back({"distance beyond the dictionary", entry, far.size(), 1, CODEC_BAD_DATA});
    v.push_back({"distance beyond the dictionary, size unknown", entry, LZMA_SIZE_UNKNOWN, 1, CODEC_BAD_DATA});
  }
  return v;
}

TEST_F(LzmaTest, DamagedStreamsAreBadData) {
  for (const DamagedCase& c : DamagedCases()) {
    SCOPED_TRACE(c.name);
    for (uint32_t chunk : {2048u, 1u}) {
      Decoded d = Decode(c.entry, c.size, c.marker, {chunk});
      EXPECT_EQ(d.result, c.result) << "chunk " << chunk;
      if (c.size != LZMA_SIZE_UNKNOWN) {
        EXPECT_LE(d.out.size(), c.size);
      }
    }
  }
}

// Flipped bits anywhere after the header: our verdict is liblzma's (given
// the size, the marker allowed), and so is the output where both decode.
TEST_F(LzmaTest, FlippedBitsAgreeWithLiblzma) {
  const Bytes data = Concat({TextBytes(30000, 25), BinaryBytes(20000)});
  int bad = 0, total = 0;
  for (Encoder e : {Encoder::Lzma1, Encoder::Lzma1ExtNoMarker}) {
    const Bytes entry = EncodeEntry(data, {}, e);
    for (size_t at = 9; at < entry.size(); at += 13) {
      Bytes b = entry;
      b[at] ^= static_cast<uint8_t>(1u << (at % 8));
      Decoded d = Decode(b, data.size(), 0);
      Bytes ref;
      const bool refOk = LiblzmaDecode(b, data.size(), &ref);
      ASSERT_TRUE(d.result == CODEC_OK || d.result == CODEC_BAD_DATA) << at;
      EXPECT_EQ(d.result == CODEC_OK, refOk) << "flip at " << at;
      if (d.result == CODEC_OK && refOk) {
        EXPECT_TRUE(d.out == ref) << "flip at " << at;
      }
      EXPECT_LE(d.out.size(), data.size());
      bad += d.result == CODEC_BAD_DATA;
      ++total;
    }
  }
  // Almost every flip breaks the stream (the range coder's final code
  // catches a change that still decodes to the right length).
  EXPECT_GE(bad * 100, total * 95) << bad << " of " << total;
}

// ---- Memory

int allocations;

TEST_F(LzmaTest, SmallEntriesReuseTheAllocations) {
  SavedHostUser saved;
  allocations = 0;
  HostUser.allocFault = [](size_t) {
    ++allocations;
    return false;
  };
  LzmaRelease();
  for (uint32_t i = 0; i < 40; ++i) {
    const Bytes data = TextBytes(100 + i * 997, i);
    Coding c = WithLcLpPb(i % 4, 0, i % 5);  // up to the array of lc 3
    if (i == 0) c.lc = 3;
    c.dict = i % 2 ? 4096 : 8u << 20;
    Decoded d = Decode(EncodeEntry(data, c, Encoder::Lzma1), data.size(), 1);
    ASSERT_EQ(d.result, CODEC_OK) << i;
    ASSERT_TRUE(d.out == data);
  }
  EXPECT_EQ(allocations, 2);
}

TEST_F(LzmaTest, FailedAllocationsAreNoMemory) {
  SavedHostUser saved;
  const Bytes data = TextBytes(3000, 31);
  const Bytes entry = EncodeEntry(data, {}, Encoder::Lzma1ExtNoMarker);
  // The first allocation (the window) fails, then the second (the
  // probabilities); then none, and the decoder works again.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    LzmaRelease();
    allocations = failing;
    HostUser.allocFault = [](size_t) { return --allocations == 0; };
    EXPECT_EQ(Decode(entry, data.size(), 0).result, CODEC_NO_MEMORY);
    HostUser.allocFault = nullptr;
    Decoded d = Decode(entry, data.size(), 0);
    EXPECT_EQ(d.result, CODEC_OK);
    EXPECT_TRUE(d.out == data);
  }
}

// A dictionary beyond LZMA_WINDOW_MAX is not tried unless the output is
// smaller; a window never exceeds the output (a 4 GiB dictionary with a
// few bytes of output decodes in a small window).
TEST_F(LzmaTest, HugeDictionaries) {
  SavedHostUser saved;
  const Bytes data = TextBytes(3000, 32);
  const Bytes entry = WithDictionary(EncodeEntry(data, {}, Encoder::Lzma1), 0xFFFFFFFF);
  LzmaRelease();
  allocations = 0;
  HostUser.allocFault = [](size_t size) {
    ++allocations;
    return size > (64u << 20);
  };
  EXPECT_EQ(Decode(entry, LZMA_SIZE_UNKNOWN, 1).result, CODEC_NO_MEMORY);
  EXPECT_EQ(allocations, 0);
  Decoded d = Decode(entry, data.size(), 1);
  EXPECT_EQ(d.result, CODEC_OK);
  EXPECT_TRUE(d.out == data);
}

// A sink that ends the run (the user stopped) leaves the decoder
// mid-stream; LzmaRelease frees what it held, and the next entry decodes.
TEST_F(LzmaTest, SinkThatDoesNotReturn) {
  const Bytes data = TextBytes(300000, 33);
  const Bytes entry = EncodeEntry(data, {}, Encoder::Lzma1);
  struct StoppingSink : ByteSink {
    int pushes = 0;
  } sink;
  sink.push = [](ByteSink* self, const uint8_t*, uint32_t) {
    if (++static_cast<StoppingSink*>(self)->pushes == 2) AbortRun(EXIT_STOPPED);
  };
  ChunkSource source(entry);
  RecoveryPointRecord point;
  RecoveryPointRecord* volatile outer = AbortState.RecoveryPoint;
  int code = ESTABLISH_RECOVERY_POINT(point);
  if (code == 0) LzmaDecodeZip(&source, &sink, data.size(), 1);
  AbortState.RecoveryPoint = outer;
  EXPECT_EQ(code, EXIT_STOPPED);
  EXPECT_EQ(sink.pushes, 2);
  LzmaRelease();
  Decoded d = Decode(entry, data.size(), 1);
  EXPECT_EQ(d.result, CODEC_OK);
  EXPECT_TRUE(d.out == data);
}

// ---- Entries made by real archivers

uint32_t U16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

struct ZipEntry {
  std::string name;
  uint32_t flags, method, size;
  Bytes data;
};

// The entries of a ZIP file, through its central directory.
std::vector<ZipEntry> ReadZip(const Bytes& zip) {
  std::vector<ZipEntry> entries;
  size_t end = zip.size() >= 22 ? zip.size() - 22 : 0;
  while (end > 0 && U32(zip, end) != 0x06054b50) --end;
  if (zip.size() < 22 || U32(zip, end) != 0x06054b50) return entries;
  size_t at = U32(zip, end + 16);
  for (uint32_t i = 0; i < U16(zip, end + 10) && at + 46 <= zip.size(); ++i) {
    EXPECT_EQ(U32(zip, at), 0x02014b50u);
    ZipEntry e;
    e.flags = U16(zip, at + 8);
    e.method = U16(zip, at + 10);
    const uint32_t packed = U32(zip, at + 20);
    e.size = U32(zip, at + 24);
    e.name.assign(reinterpret_cast<const char*>(&zip[at + 46]), U16(zip, at + 28));
    const size_t local = U32(zip, at + 42);
    const size_t data = local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
    e.data.assign(zip.begin() + static_cast<ptrdiff_t>(data), zip.begin() + static_cast<ptrdiff_t>(data + packed));
    entries.push_back(e);
    at += 46 + U16(zip, at + 28) + U16(zip, at + 30) + U16(zip, at + 32);
  }
  return entries;
}

class LzmaArchiverEntries : public LzmaTest {
 protected:
  void SetUp() override {
    dir_ = MakeScratchFolder("tarvok-lzma");
    ASSERT_FALSE(dir_.empty());
    files_ = {{"text.txt", Concat({SystemText(60000), TextBytes(900000, 41)})},
              {"binary.bin", BinaryBytes(400000)},
              {"random.bin", RandomBytes(40000, 42)},
              {"runs.bin", LongRuns()},
              {"empty.txt", Bytes()},
              {"one.txt", Bytes{'1'}}};
    for (auto& f : files_) WriteFileBytes(dir_ + "/" + f.name, f.data);
  }
  void TearDown() override {
    LzmaTest::TearDown();
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  int Run(const std::string& cmd) { return system(("cd '" + dir_ + "' && ( " + cmd + " ) >/dev/null 2>&1").c_str()); }
  std::string FileList() const {
    std::string s;
    for (auto& f : files_) s += " " + f.name;
    return s;
  }

  // Every entry of the archive decodes to its file: with
  // its size and flag bit 1, and without the size when the flag is set.
  void CheckArchive(const std::string& zip) {
    SCOPED_TRACE(zip);
    std::vector<ZipEntry> entries = ReadZip(ReadFileBytes(dir_ + "/" + zip));
    ASSERT_EQ(entries.size(), files_.size());
    size_t lzmaEntries = 0;
    for (const ZipEntry& e : entries) {
      SCOPED_TRACE(e.name);
      const NamedInput* f = nullptr;
      for (auto& g : files_)
        if (g.name == e.name) f = &g;
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(e.size, f->data.size());
      if (e.method == 0) {
        EXPECT_TRUE(e.data == f->data);  // 7z stores what LZMA cannot shrink
        continue;
      }
      ASSERT_EQ(e.method, 14u);
      ++lzmaEntries;
      const int marker = (e.flags & 2) != 0;
      Decoded d = Decode(e.data, e.size, marker);
      ASSERT_EQ(d.result, CODEC_OK);
      ASSERT_TRUE(d.out == f->data);
      if (marker) {
        d = Decode(e.data, LZMA_SIZE_UNKNOWN, 1);
        ASSERT_EQ(d.result, CODEC_OK);
        ASSERT_TRUE(d.out == f->data);
      }
    }
    EXPECT_GE(lzmaEntries, 3u);  // text, binary and runs at least
  }

  std::string dir_;
  std::vector<NamedInput> files_;
};

TEST_F(LzmaArchiverEntries, SevenZip) {
  // Levels; literal context and position bits beyond liblzma's lc + lp <= 4
  // (up to the format's lc 8, lp 4, pb 4); a 4 KiB dictionary that the
  // larger files wrap many times.
  const char* const options[] = {"-mx=1",
                                 "-mx=5",
                                 "-mx=9",
                                 "-mm=LZMA:lc=8:lp=4:pb=4",
                                 "-mm=LZMA:lc=5:lp=0:pb=0",
                                 "-mm=LZMA:lc=6:lp=1:pb=3",
                                 "-mm=LZMA:lc=7:lp=2:pb=1",
                                 "-mm=LZMA:lc=0:lp=0:pb=4",
                                 "-mm=LZMA:d=4k"};
  int i = 0;
  for (const char* o : options) {
    const std::string zip = "seven" + std::to_string(i++) + ".zip";
    std::string mm = strncmp(o, "-mm=", 4) == 0 ? "" : " -mm=LZMA";
    ASSERT_EQ(Run("7z a -tzip" + mm + " " + o + " " + zip + FileList()), 0) << o;
    CheckArchive(zip);
  }
}

TEST_F(LzmaArchiverEntries, PythonZipfile) {
  ASSERT_EQ(Run("python3 -c 'import sys, zipfile\n"
                "with zipfile.ZipFile(\"python.zip\", \"w\", zipfile.ZIP_LZMA) as z:\n"
                "    [z.write(n) for n in sys.argv[1:]]' " +
                FileList()),
            0);
  CheckArchive("python.zip");
}

}  // namespace
