#include "codecs/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string.h>

#include <string>

#include "codecs/crc32.h"
#include "platform/host_user.h"
#include "tests/codecs/corpus.h"
#include "tests/codecs/encoders.h"
#include "tests/codecs/stream_double.h"
#include "tests/support/saved_globals.h"

namespace {

class InflateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    StreamBuffersInit();
  }
};

Bytes Str(const char* s) { return Bytes(s, s + strlen(s)); }

// A final stored block holding `data` (at most 65535 bytes).
Bytes StoredBlock(const Bytes& data, bool final = true) {
  BitWriter w;
  w.Bits(final, 1).Bits(0, 2);
  Bytes out = w.Finish();
  uint16_t len = static_cast<uint16_t>(data.size());
  out.push_back(len & 0xFF);
  out.push_back(len >> 8);
  out.push_back(static_cast<uint8_t>(~len & 0xFF));
  out.push_back(static_cast<uint8_t>(~len >> 8));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The dynamic block header shared by several cases below: code length
// code with symbols 0, 1, 2 and 18, each of 2 bits (codes 00, 01, 10, 11).
// HCLEN + 4 = 18 reaches symbol 1 in the transmission order.
BitWriter& CodeLengthCode(BitWriter& w) {
  // Order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  const int lens[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (int l : lens) w.Bits(static_cast<uint32_t>(l), 3);
  return w;
}
void Zeros(BitWriter& w, int n) {  // with code length symbols 0 and 18
  while (n >= 11) {
    int k = n > 138 ? 138 : n;
    w.Code(3, 2).Bits(static_cast<uint32_t>(k - 11), 7);
    n -= k;
  }
  while (n--) w.Code(0, 2);
}

struct EdgeCase {
  const char* name;
  Bytes stream;
  CodecResult result;
  Bytes output;  // expected when the result is CODEC_OK
};

std::vector<EdgeCase> EdgeCases() {
  std::vector<EdgeCase> v;
  v.push_back({"empty fixed block", {0x03, 0x00}, CODEC_OK, {}});
  v.push_back({"stored LEN 0", {0x01, 0x00, 0x00, 0xFF, 0xFF}, CODEC_OK, {}});
  v.push_back({"stored NLEN not the complement", {0x01, 0x00, 0x00, 0x00, 0x00}, CODEC_BAD_DATA, {}});
  v.push_back({"stored block", StoredBlock(Str("hello")), CODEC_OK, Str("hello")});
  {
    Bytes s = StoredBlock(Str("lost"), false);
    s.push_back(0x07);  // final, type 3
    v.push_back({"block type 3 after output", s, CODEC_BAD_DATA, {}});
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4);
    v.push_back({"HLIT 30", w.Finish(), CODEC_BAD_DATA, {}});
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(30, 5).Bits(0, 4);
    v.push_back({"HDIST 30", w.Finish(), CODEC_BAD_DATA, {}});
  }
  {
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(0, 12);
    v.push_back({"no code length code", w.Finish(), CODEC_BAD_DATA, {}});
  }
  {
    // Code length code of symbols 16, 18, 1, 0 (2 bits each: 0=00 1=01
    // 16=10 18=11). The lengths start with 16: six copies of length 0.
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(14, 4);
    const int lens[18] = {2, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    for (int l : lens) w.Bits(static_cast<uint32_t>(l), 3);
    w.Code(2, 2).Bits(3, 2);                        // 16: 6 zeros (0..5)
    w.Code(3, 2).Bits(59 - 11, 7);                  // 18: 59 zeros (6..64)
    w.Code(1, 2);                                   // 'A' = 1
    w.Code(3, 2).Bits(127, 7);                      // 138 zeros (66..203)
    w.Code(3, 2).Bits(52 - 11, 7);                  // 52 zeros (204..255)
    w.Code(1, 2);                                   // 256 = 1
    w.Code(0, 2);                                   // the one distance length: 0
    w.Code(0, 1).Code(0, 1).Code(0, 1).Code(1, 1);  // A A A end
    v.push_back({"repeat 16 first repeats length 0", w.Finish(), CODEC_OK, Str("AAA")});
  }
  {
    // All literal/length lengths zero: the code has no table at all.
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(14, 4);
    CodeLengthCode(w);
    Zeros(w, 258);
    w.Bits(0, 8);
    v.push_back({"no literal/length code", w.Finish(), CODEC_BAD_DATA, {}});
  }
  // Literal/length code: 'A' 1 bit (0), 256 and 257 two bits (10, 11);
  // no distance code.
  auto noDistances = [](BitWriter& w, int len256, int len257) {
    w.Bits(1, 1).Bits(2, 2).Bits(1, 5).Bits(0, 5).Bits(14, 4);
    CodeLengthCode(w);
    Zeros(w, 65);
    w.Code(1, 2);  // 'A' = 1
    Zeros(w, 190);
    w.Code(static_cast<uint32_t>(len256), 2);
    w.Code(static_cast<uint32_t>(len257), 2);
    Zeros(w, 1);
  };
  {
    BitWriter w;
    noDistances(w, 2, 2);
    w.Code(0, 1).Code(2, 2);
    v.push_back({"literals without distance code", w.Finish(), CODEC_OK, Str("A")});
  }
  {
    BitWriter w;
    noDistances(w, 2, 2);
    w.Code(0, 1).Code(3, 2).Bits(0, 8);
    v.push_back({"length code without distance code", w.Finish(), CODEC_BAD_DATA, {}});
  }
  {
    BitWriter w;
    noDistances(w, 2, 0);
    w.Code(0, 1).Code(2, 2);
    v.push_back({"incomplete literal/length code", w.Finish(), CODEC_BAD_DATA, {}});
  }
  {
    BitWriter w;
    noDistances(w, 1, 1);
    w.Bits(0, 8);
    v.push_back({"over-subscribed literal/length code", w.Finish(), CODEC_BAD_DATA, {}});
  }
  for (uint32_t sym : {286u, 287u}) {
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    FixedLiteral(w, 'x');
    FixedLiteral(w, sym);
    FixedLiteral(w, 256);
    v.push_back({sym == 286 ? "fixed code 286" : "fixed code 287", w.Finish(), CODEC_BAD_DATA, {}});
  }
  for (uint32_t sym : {30u, 31u}) {
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    FixedLiteral(w, 'x');
    FixedLiteral(w, 257);
    FixedDistance(w, sym);
    FixedLiteral(w, 256);
    v.push_back({sym == 30 ? "fixed distance 30" : "fixed distance 31", w.Finish(), CODEC_BAD_DATA, {}});
  }
  {
    // Header 3 + six 9-bit literals + end of block 7 = 64 bits exactly.
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    for (int i = 0; i < 6; ++i) FixedLiteral(w, 200 + i);
    FixedLiteral(w, 256);
    v.push_back({"last code on the last bit", w.Finish(), CODEC_OK, {200, 201, 202, 203, 204, 205}});
  }
  {
    // A literal, then the stream ends without its end-of-block code.
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    FixedLiteral(w, 'A');
    v.push_back({"end of block missing", w.Finish(), CODEC_BAD_DATA, {}});
  }
  {
    // Non-final fixed block, then the data ends: the next header is missing.
    BitWriter w;
    w.Bits(0, 1).Bits(1, 2);
    FixedLiteral(w, 256);
    v.push_back({"final block missing", w.Finish(), CODEC_BAD_DATA, {}});
  }
  return v;
}

TEST_F(InflateTest, EdgeCases) {
  for (const EdgeCase& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    MemoryResult m = InflateInMemory(c.stream, 70000);
    EXPECT_EQ(m.result, c.result);
    ArchiveResult a = InflateInArchive(c.stream);
    EXPECT_EQ(a.result, c.result);
    if (c.result == CODEC_OK) {
      EXPECT_EQ(m.out, c.output);
      EXPECT_EQ(a.out, c.output);
      Bytes z;  // the hand-made streams that zlib accepts give the same bytes
      if (ZlibInflate(c.stream, &z)) {
        EXPECT_EQ(z, c.output);
      }
    } else {
      EXPECT_TRUE(a.out.empty());  // nothing reaches the output on an error
    }
  }
}

// The window is handed over whole at every wrap and once at the end with
// what is left (nothing when the output ends on a wrap).
TEST_F(InflateTest, HandOverAtWrapAndEnd) {
  struct Case {
    size_t size;
    std::vector<uint32_t> pieces;
  };
  const Case cases[] = {{32768, {32768}}, {32769, {32768, 1}}, {2048, {2048}}, {0, {}}, {70000, {32768, 32768, 4464}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes data = TextBytes(c.size, 9);
    ArchiveResult a = InflateInArchive(ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY));
    ASSERT_EQ(a.result, CODEC_OK);
    EXPECT_EQ(a.out, data);
    EXPECT_EQ(Stream.pushSizes, c.pieces);
  }
}

// A memory destination receives the pieces one after the other: a blob
// that inflates to 40000 bytes fills 40000 consecutive bytes across the
// window's wrap.
TEST_F(InflateTest, MemorySinkRunsOn) {
  Bytes data = TextBytes(40000, 2);
  MemoryResult m = InflateInMemory(ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY), 40000);
  EXPECT_EQ(m.result, CODEC_OK);
  EXPECT_EQ(m.out, data);
  EXPECT_EQ(Stream.pushSizes, (std::vector<uint32_t>{32768, 7232}));
}

// Allocations through the host seam, counted; the failAt-th is refused.
int Allocations, FailAt;
bool CountAllocation(size_t) { return ++Allocations == FailAt; }

// A Huffman table that cannot be allocated ends the stream with
// CODEC_NO_MEMORY and nothing more pushed, whichever of the block's tables
// it was (the first, one in the middle, the last); the tables made before
// it are freed (the leak check of the sanitizer build sees any that stay),
// and the next stream decodes as if nothing had happened. The blocks come
// after a first window's worth of stored bytes, which is pushed.
TEST_F(InflateTest, NoMemoryForATable) {
  const Bytes first = TextBytes(32768, 3), data = TextBytes(5000, 4);
  struct Case {
    const char* name;
    Bytes stream;
  };
  Case cases[] = {{"fixed", ZlibDeflate(data, 6, Z_FIXED)}, {"dynamic", ZlibDeflate(data, 9, Z_DEFAULT_STRATEGY)}};
  Bytes expect = first;
  expect.insert(expect.end(), data.begin(), data.end());
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = StoredBlock(first, false);
    stream.insert(stream.end(), c.stream.begin(), c.stream.end());
    SavedHostUser saved;
    HostUser.allocFault = CountAllocation;
    Allocations = FailAt = 0;
    ASSERT_EQ(InflateInArchive(stream).result, CODEC_OK);
    const int all = Allocations;
    ASSERT_GT(all, 2);
    for (int fail : {1, all / 2, all}) {
      Allocations = 0;
      FailAt = fail;
      ArchiveResult a = InflateInArchive(stream);
      EXPECT_EQ(a.result, CODEC_NO_MEMORY) << fail;
      EXPECT_EQ(Allocations, fail);
      EXPECT_EQ(Stream.pushSizes, std::vector<uint32_t>{32768}) << fail;
    }
    FailAt = 0;
    ArchiveResult a = InflateInArchive(stream);
    EXPECT_EQ(a.result, CODEC_OK);
    EXPECT_TRUE(a.out == expect);
  }
}

// A destination smaller than the output receives what fits and nothing past
// its end.
TEST_F(InflateTest, MemorySinkStopsAtItsEnd) {
  Bytes data = TextBytes(100000, 5);
  Bytes stream = ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
  for (size_t cap : {0u, 1u, 1000u, 2048u, 32768u, 40000u}) {
    MemoryResult m = InflateInMemory(stream, cap);
    EXPECT_EQ(m.result, CODEC_OK);
    EXPECT_EQ(m.out, Bytes(data.begin(), data.begin() + cap)) << cap;
  }
}

// A 258-byte match at distance 1 that meets the window's end repeats the
// byte across the wrap.
TEST_F(InflateTest, LongestMatchAcrossWrap) {
  Bytes first = TextBytes(32767, 6);
  Bytes stream = StoredBlock(first, false);
  BitWriter w;
  w.Bits(1, 1).Bits(1, 2);
  FixedLiteral(w, 'y');
  FixedLiteral(w, 285);  // length 258
  FixedDistance(w, 0);   // distance 1
  FixedLiteral(w, 'z');
  FixedLiteral(w, 256);
  Bytes tail = w.Finish();
  stream.insert(stream.end(), tail.begin(), tail.end());
  Bytes expect = first;
  expect.insert(expect.end(), 259, 'y');
  expect.push_back('z');
  EXPECT_EQ(InflateInMemory(stream, expect.size()).out, expect);
  ArchiveResult a = InflateInArchive(stream);
  EXPECT_EQ(a.result, CODEC_OK);
  EXPECT_EQ(a.out, expect);
}

// A distance that reaches before the stream's start copies what the window
// holds there (left by the previous stream); that is not an error.
TEST_F(InflateTest, DistanceBeforeStartCopiesWindow) {
  for (uint32_t i = 0; i < INFLATE_WINDOW_SIZE; ++i) InflateWindow[i] = static_cast<uint8_t>(i * 7 + 1);
  BitWriter w;
  w.Bits(1, 1).Bits(1, 2);
  FixedLiteral(w, 'q');
  FixedLiteral(w, 259);             // length 5
  FixedDistance(w, 13).Bits(3, 6);  // distance 97 + 3 = 100
  FixedLiteral(w, 256);
  Bytes expect = {'q'};
  for (uint32_t k = 0; k < 5; ++k) expect.push_back(static_cast<uint8_t>((32768 - 99 + k) * 7 + 1));
  MemoryResult m = InflateInMemory(w.Finish(), 100);
  EXPECT_EQ(m.result, CODEC_OK);
  EXPECT_EQ(m.out, expect);
}

// The shared window keeps what an earlier stream wrote: a distance that
// reaches behind the new stream's start reads the earlier stream's bytes.
TEST_F(InflateTest, WindowCarriesOverBetweenStreams) {
  Bytes data = TextBytes(1000, 8);
  ASSERT_EQ(InflateInMemory(ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY), 1000).result, CODEC_OK);
  BitWriter w;
  w.Bits(1, 1).Bits(1, 2);
  FixedLiteral(w, 'q');
  FixedLiteral(w, 264);                 // length 10
  FixedDistance(w, 29).Bits(7692, 13);  // distance 24577 + 7692 = 32269: position 500
  FixedLiteral(w, 256);
  MemoryResult m = InflateInMemory(w.Finish(), 300);
  EXPECT_EQ(m.result, CODEC_OK);
  Bytes expect = {'q'};
  expect.insert(expect.end(), data.begin() + 500, data.begin() + 510);
  EXPECT_EQ(m.out, expect);
}

// A run of literals with 1-bit codes that passes the fast loop's window
// limit and is followed, with the bits of a whole match at hand, by a
// 258-byte match that ends exactly at the window's end: a copy that ran
// past the match there would leave the window buffer. The count of
// literals moves the match across the fast loop's refills.
TEST_F(InflateTest, LiteralRunThenLongestMatchAtWindowEnd) {
  const uint32_t matchAt = INFLATE_WINDOW_SIZE - 258;
  Bytes text = TextBytes(matchAt, 4);
  for (uint32_t k = 16; k <= 80; ++k) {
    Bytes first(text.begin(), text.begin() + (matchAt - k));
    Bytes stream = StoredBlock(first, false);
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(29, 5).Bits(0, 5).Bits(14, 4);
    CodeLengthCode(w);
    // Literal/length code: 'a' 1 bit (0), 256 and 285 two bits (10, 11);
    // distance code: symbol 0 (distance 1) alone, 1 bit.
    Zeros(w, 'a');
    w.Code(1, 2);
    Zeros(w, 256 - 'a' - 1);
    w.Code(2, 2);
    Zeros(w, 285 - 257);
    w.Code(2, 2);
    w.Code(1, 2);
    for (uint32_t i = 0; i < k; ++i) w.Code(0, 1);
    w.Code(3, 2).Code(0, 1);  // length 258, distance 1
    w.Code(2, 2);
    Bytes tail = w.Finish();
    stream.insert(stream.end(), tail.begin(), tail.end());
    stream.insert(stream.end(), 32, 0);  // input past the end, for the fast loop
    Bytes expect = first;
    expect.insert(expect.end(), k + 258, 'a');
    MemoryResult m = InflateInMemory(stream, expect.size());
    EXPECT_EQ(m.result, CODEC_OK) << k;
    EXPECT_TRUE(m.out == expect) << k;
    if (HasFailure()) return;
  }
}

struct Config {
  std::string name;
  Bytes stream;
};

// Every decoding mode agrees: memory mode, archive mode through 2048-byte
// refills, and (when `bytewise`) refills too small for the word-at-a-time
// reader, so that the byte-wise path alone decodes; all of them must fetch
// exactly the same input bytes. Returns the memory-mode end reports.
uint64_t CheckAllModes(const Bytes& stream, const Bytes& expect, const std::string& what, bool bytewise = true) {
  SCOPED_TRACE(what);
  MemoryResult m = InflateInMemory(stream, expect.size());
  EXPECT_EQ(m.result, CODEC_OK);
  EXPECT_TRUE(m.out == expect);
  ArchiveResult a = InflateInArchive(stream);
  EXPECT_EQ(a.result, CODEC_OK);
  EXPECT_TRUE(a.out == expect);
  EXPECT_EQ(a.consumed, m.consumed);
  EXPECT_EQ(a.endReports, m.endReports);
  if (bytewise) {
    ArchiveResult slow = InflateInArchive(stream, 7);
    EXPECT_EQ(slow.result, CODEC_OK);
    EXPECT_TRUE(slow.out == expect);
    EXPECT_EQ(m.consumed, slow.consumed);
    EXPECT_EQ(m.endReports, slow.endReports);
  }
  return m.endReports;
}

TEST_F(InflateTest, ZlibStreams) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const char* const names[] = {"default", "filtered", "huffman", "rle", "fixed"};
  int lookahead = 0;
  for (const NamedInput& in : DifferentialInputs())
    for (int level = 0; level <= 9; ++level)
      for (int s = 0; s < 5; ++s) {
        if (level == 0 && s) continue;  // level 0 stores whatever the strategy
        Bytes stream = ZlibDeflate(in.data, level, strategies[s]);
        bool bytewise = level == 0 || level == 1 || level == 9;
        if (CheckAllModes(stream, in.data, in.name + " zlib " + std::to_string(level) + " " + names[s], bytewise))
          ++lookahead;
        if (HasFailure()) return;
      }
  // Some of these streams end with a lookup that looks past the last byte.
  EXPECT_GT(lookahead, 0);
}

// Decodes `s` byte-wise (7-byte refills, too small for the fast loop), in
// memory mode and with each refill size of `chunks`: all must give `expect`
// and fetch the same bytes. `consumed` gets the byte-wise reader's count.
void CheckRefillsAgainstBytewise(const Bytes& s, const Bytes& expect, const std::vector<uint32_t>& chunks,
                                 size_t* consumed = nullptr) {
  ArchiveResult slow = InflateInArchive(s, 7);
  ASSERT_EQ(slow.result, CODEC_OK);
  ASSERT_TRUE(slow.out == expect);
  if (consumed) *consumed = slow.consumed;
  MemoryResult m = InflateInMemory(s, expect.size());
  EXPECT_EQ(m.result, CODEC_OK);
  EXPECT_TRUE(m.out == expect);
  EXPECT_EQ(m.consumed, slow.consumed);
  for (uint32_t chunk : chunks) {
    ArchiveResult a = InflateInArchive(s, chunk);
    EXPECT_EQ(a.result, CODEC_OK) << chunk;
    EXPECT_TRUE(a.out == expect) << chunk;
    EXPECT_EQ(a.consumed, slow.consumed) << chunk;
  }
}

// With a 64-bit bit buffer the fast loop runs down to the last bytes of the
// input buffer, taking them one at a time there. Archive-mode refills of a
// few bytes put nearly every symbol near a buffer's end, and bytes after
// the stream (the next entry's data) must be left where they are: every
// mode must produce and fetch exactly what the byte-wise reader does
// (refills of 7 bytes never enter the fast loop).
TEST_F(InflateTest, FastLoopRunsIntoTheLastBytes) {
  const Bytes text = TextBytes(5000, 7), bin = BinaryBytes(3000), far = FarMatches(34000, 3);
  struct Case {
    std::string name;
    const Bytes& data;
    Bytes stream;
  };
  // The far matches bring distance codes with 13 extra bits, symbols of
  // many bits, into the last bytes.
  const Case cases[] = {
      {"text zlib 1", text, ZlibDeflate(text, 1, Z_DEFAULT_STRATEGY)},
      {"text zlib 9", text, ZlibDeflate(text, 9, Z_DEFAULT_STRATEGY)},
      {"text fixed", text, ZlibDeflate(text, 6, Z_FIXED)},
      {"text rle", text, ZlibDeflate(text, 6, Z_RLE)},
      {"binary libdeflate 12", bin, LibdeflateDeflate(bin, 12)},
      {"far matches zlib 9", far, ZlibDeflate(far, 9, Z_DEFAULT_STRATEGY)},
  };
  const std::vector<uint32_t> chunks = {8, 9, 10, 11, 12, 13, 16, 17, 23, 2048};
  for (const Case& c : cases) {
    const Bytes& data = c.data;
    for (size_t trailing : {0, 1, 5, 13}) {
      SCOPED_TRACE(c.name + " + " + std::to_string(trailing) + " bytes");
      Bytes s = c.stream;
      s.insert(s.end(), trailing, 0xA5);
      CheckRefillsAgainstBytewise(s, data, chunks);
      if (HasFailure()) return;
    }
  }
}

TEST_F(InflateTest, LibdeflateStreams) {
  for (const NamedInput& in : DifferentialInputs())
    for (int level = 1; level <= 12; ++level) {
      CheckAllModes(LibdeflateDeflate(in.data, level), in.data, in.name + " libdeflate " + std::to_string(level),
                    level % 4 == 1);
      if (HasFailure()) return;
    }
}

TEST_F(InflateTest, ZopfliStreams) {
  // The encoder is slow: the small inputs, and the run across the wrap.
  for (const NamedInput& in : DifferentialInputs()) {
    if (in.data.size() > 4000 && in.name != "runAcrossWrap") continue;
    CheckAllModes(ZopfliDeflate(in.data, 1), in.data, in.name + " zopfli");
    if (HasFailure()) return;
  }
  Bytes text = SystemText(12000);
  CheckAllModes(ZopfliDeflate(text, 1), text, "license zopfli");
}

// Bytes whose Huffman codes take every length up to 15 bits, for literals
// and for distances: literal values and distance sizes both fall off
// geometrically, and the copies reach back over the whole window. The fast
// loop's tables hold the short codes, including those that sit in a wider
// sub-table, and leave the long ones to the table levels; with codes of a
// bit or two, a run of literals can reach the window's end right before a
// match.
Bytes SkewedBytes(size_t n, uint32_t seed) {
  uint32_t x = seed;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  Bytes r;
  while (r.size() < n) {
    if (r.size() > 64 && next() % 5 == 0) {
      uint32_t bits = static_cast<uint32_t>(__builtin_ctz(next() | 0x40000000u)) / 2;
      uint32_t dist = 1 + (next() & ((uint32_t{2} << bits) - 1));
      if (dist > r.size()) dist = static_cast<uint32_t>(r.size());
      if (dist > 32768) dist = 32768;
      uint32_t len = 3 + (next() % 8 == 0 ? next() % 256 : next() % 12);
      for (uint32_t k = 0; k < len && r.size() < n; ++k) r.push_back(r[r.size() - dist]);
    } else {
      uint32_t k = static_cast<uint32_t>(__builtin_ctz(next() | 0x100000u));
      r.push_back(static_cast<uint8_t>(k * 11 + next() % (k + 1)));
    }
  }
  return r;
}

// Canonical codes for a list of code lengths (0: no code), as deflate
// assigns them: by length, then by symbol.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int count[16] = {};
  for (int len : lengths) ++count[len];
  count[0] = 0;
  uint32_t next[16] = {}, code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

// A match of the most bits there are: a 15-bit length code with its 5
// extra bits and a 15-bit distance code with its 13 (48 bits in all), as
// the last symbols before the end of the stream, at every bit offset and
// with 0-13 bytes after the stream. In the last bytes of the input the
// 64-bit fast loop takes the bytes one at a time and must not start such a
// symbol without all its bits at hand; every refill size must decode and
// fetch what the byte-wise reader does.
TEST_F(InflateTest, LongestSymbolsInTheLastBytes) {
  // Literal/length code: 'a' 1 bit, 'b'.. 2..13 bits, end of block 14 bits,
  // lengths 284 (227 + 5 extra bits) and 285 (258) 15 bits. Distance code:
  // symbols 0..13 of 1..14 bits, 28 and 29 (13 extra bits each) 15 bits.
  std::vector<int> lit(286, 0), dist(30, 0);
  lit['a'] = 1;
  for (int i = 0; i < 12; ++i) lit['b' + i] = 2 + i;
  lit[256] = 14;
  lit[284] = lit[285] = 15;
  for (int i = 0; i < 14; ++i) dist[i] = 1 + i;
  dist[28] = dist[29] = 15;
  const std::vector<uint32_t> litCode = CanonicalCodes(lit), distCode = CanonicalCodes(dist);
  const Bytes history = TextBytes(33000, 9);

  for (uint32_t k = 0; k < 40; ++k) {
    Bytes stream = StoredBlock(history, false);
    Bytes expect = history;
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2).Bits(286 - 257, 5).Bits(30 - 1, 5).Bits(19 - 4, 4);
    // Code length code: symbols 0..15 of 4 bits each (code = symbol),
    // 16..18 absent; sent in the format's order.
    for (int sym : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}) w.Bits(sym < 16 ? 4 : 0, 3);
    for (int len : lit) w.Code(static_cast<uint32_t>(len), 4);
    for (int len : dist) w.Code(static_cast<uint32_t>(len), 4);
    auto literal = [&](uint8_t c) {
      w.Code(litCode[c], lit[c]);
      expect.push_back(c);
    };
    auto match = [&](uint32_t lenSym, uint32_t lenExtra, uint32_t distSym, uint32_t distExtra) {
      uint32_t length = lenSym == 285 ? 258 : 227 + lenExtra;
      uint32_t distance = (distSym == 29 ? 24577 : 16385) + distExtra;
      w.Code(litCode[lenSym], 15);
      if (lenSym == 284) w.Bits(lenExtra, 5);
      w.Code(distCode[distSym], 15).Bits(distExtra, 13);
      for (uint32_t i = 0; i < length; ++i) expect.push_back(expect[expect.size() - distance]);
    };
    // k literals move the symbols across the bit and byte offsets.
    for (uint32_t i = 0; i < k; ++i) literal(i % 3 ? 'a' : static_cast<uint8_t>('b' + i % 12));
    match(284, 17 + k % 13, 29, 8000 - 37 * k);
    literal('m');  // a 13-bit literal
    match(285, 0, 28, 5000 + k);
    match(284, 30, 29, 8191 - k);
    w.Code(litCode[256], 14);
    Bytes tail = w.Finish();
    stream.insert(stream.end(), tail.begin(), tail.end());
    for (size_t trailing : {0, 1, 5, 13}) {
      SCOPED_TRACE("k " + std::to_string(k) + " + " + std::to_string(trailing) + " bytes");
      Bytes s = stream;
      s.insert(s.end(), trailing, 0x5A);
      size_t consumed = 0;
      CheckRefillsAgainstBytewise(s, expect, {8, 9, 11, 13, 16, 17, 23, 29, 2048}, &consumed);
      if (HasFailure()) return;
      ASSERT_GE(consumed, stream.size());
    }
  }
}

TEST_F(InflateTest, CodesOfEveryLength) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY};
  for (uint32_t seed : {1u, 2u}) {
    Bytes data = SkewedBytes(120000, seed);
    for (int level : {1, 6, 9})
      for (int strategy : strategies) {
        CheckAllModes(ZlibDeflate(data, level, strategy), data,
                      "seed " + std::to_string(seed) + " level " + std::to_string(level) + " strategy " +
                          std::to_string(strategy));
        if (HasFailure()) return;
      }
    CheckAllModes(LibdeflateDeflate(data, 12), data, "seed " + std::to_string(seed) + " libdeflate 12");
  }
}

}  // namespace
