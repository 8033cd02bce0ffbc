// Damaged streams: every result is allowed except a crash, a write outside
// the destination (AddressSanitizer watches the exact-size blocks of the
// memory-mode runs) or a stream that "finishes" with bytes it never had.
// Every mode must also agree with the byte-wise reader on what it produced
// and on what it asked the input for.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string.h>

#include <string>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "tests/codecs/corpus.h"
#include "tests/codecs/encoders.h"
#include "tests/codecs/stream_double.h"

namespace {

class DamagedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    StreamBuffersInit();
  }
};

// Runs a stream in every mode, each from the same window contents (a
// damaged distance may read what an earlier run left); returns the
// memory-mode result.
MemoryResult RunAllModes(const Bytes& stream, size_t capacity) {
  memset(InflateWindow, 0, INFLATE_WINDOW_ALLOC);
  MemoryResult m = InflateInMemory(stream, capacity);
  memset(InflateWindow, 0, INFLATE_WINDOW_ALLOC);
  ArchiveResult slow = InflateInArchive(stream, 5);
  memset(InflateWindow, 0, INFLATE_WINDOW_ALLOC);
  EXPECT_EQ(m.result, slow.result);
  EXPECT_EQ(m.consumed, slow.consumed);
  EXPECT_EQ(m.endReports, slow.endReports);
  ArchiveResult a = InflateInArchive(stream);
  EXPECT_EQ(a.result, slow.result);
  EXPECT_TRUE(a.out == slow.out);
  EXPECT_EQ(a.consumed, slow.consumed);
  // Memory mode holds what the archive mode wrote, cut at the destination.
  Bytes cut(slow.out.begin(), slow.out.begin() + (slow.out.size() < capacity ? slow.out.size() : capacity));
  if (m.result == CODEC_OK) {
    EXPECT_TRUE(m.out == cut);
  }
  return m;
}

std::vector<std::pair<std::string, Bytes>> SmallStreams(Bytes* plain) {
  *plain = TextBytes(3000, 11);
  Bytes mixed = TextBytes(1500, 12);
  Bytes rnd = RandomBytes(300, 13);
  mixed.insert(mixed.end(), rnd.begin(), rnd.end());
  return {{"dynamic", ZlibDeflate(*plain, 9, Z_DEFAULT_STRATEGY)},
          {"fixed", ZlibDeflate(*plain, 6, Z_FIXED)},
          {"stored+dynamic", ZlibDeflate(mixed, 1, Z_DEFAULT_STRATEGY)},
          {"libdeflate", LibdeflateDeflate(*plain, 12)},
          {"stored", ZlibDeflate(*plain, 0, Z_DEFAULT_STRATEGY)}};
}

// A stream cut short at any byte never ends with result 0: its end-of-block
// code or its data would come from bytes it does not have.
TEST_F(DamagedTest, TruncatedAtEveryByte) {
  Bytes plain;
  for (auto& s : SmallStreams(&plain)) {
    SCOPED_TRACE(s.first);
    for (size_t cut = 0; cut < s.second.size(); ++cut) {
      Bytes t(s.second.begin(), s.second.begin() + cut);
      MemoryResult m = RunAllModes(t, plain.size());
      ASSERT_NE(m.result, CODEC_OK) << "cut at " << cut;
      if (HasFailure()) return;
    }
  }
}

// Single bit flips: when both decoders accept the damaged stream, they
// produce the same bytes (ours may also accept a distance that reaches
// before the start, which zlib refuses).
TEST_F(DamagedTest, SingleBitFlips) {
  Bytes plain;
  int refused = 0, accepted = 0;
  for (auto& s : SmallStreams(&plain)) {
    SCOPED_TRACE(s.first);
    size_t bits = s.second.size() * 8;
    size_t step = bits > 1000 ? bits / 1000 + 1 : 1;
    for (size_t bit = 0; bit < bits; bit += step) {
      Bytes t = s.second;
      t[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      MemoryResult m = RunAllModes(t, plain.size() * 2);
      if (HasFailure()) return;
      Bytes z;
      if (m.result == CODEC_OK) {
        ++accepted;
        if (ZlibInflate(t, &z) && z.size() <= plain.size() * 2) {
          ASSERT_TRUE(z == m.out) << "bit " << bit;
        }
      } else {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);
}

TEST_F(DamagedTest, RandomBytes) {
  for (uint32_t seed = 0; seed < 3000; ++seed) {
    Bytes t = ::RandomBytes(1 + seed % 700, seed);
    RunAllModes(t, 4096);
    if (HasFailure()) return;
  }
}

// A stream that expands far beyond a small memory-mode destination writes
// nothing outside it, and in archive mode the same stream delivers all.
TEST_F(DamagedTest, ExpansionPastMemoryLimit) {
  Bytes zeros(300000, 0);
  Bytes stream = ZlibDeflate(zeros, 9, Z_DEFAULT_STRATEGY);
  MemoryResult m = InflateInMemory(stream, 777);
  EXPECT_EQ(m.result, CODEC_OK);
  EXPECT_EQ(m.out, Bytes(777, 0));
  EXPECT_EQ(InflateInArchive(stream).out, zeros);
}

}  // namespace
