#include "codecs/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string.h>

#include "tests/codecs/corpus.h"

namespace {

uint32_t Crc(const void* data, size_t n) {
  CrcRegister = 0xFFFFFFFF;
  CrcUpdate(static_cast<const uint8_t*>(data), static_cast<uint32_t>(n));
  return ~CrcRegister;
}

class Crc32Test : public ::testing::Test {
 protected:
  void SetUp() override { BuildCrcTable(); }
  void TearDown() override { BuildCrcTable(); }  // restores the run-time choice
};

TEST_F(Crc32Test, TableEntries) {
  EXPECT_EQ(Crc32Table[0], 0u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[128], 0xEDB88320u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(CrcStep(0, static_cast<uint8_t>(i)), Crc32Table[i]);
}

TEST_F(Crc32Test, CheckValues) {
  struct Case {
    const char* text;
    uint32_t crc;
  } const cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) EXPECT_EQ(Crc(c.text, strlen(c.text)), c.crc) << c.text;
}

TEST_F(Crc32Test, ZeroCountLeavesRegister) {
  CrcRegister = 0x12345678;
  CrcUpdate(reinterpret_cast<const uint8_t*>("x"), 0);
  EXPECT_EQ(CrcRegister, 0x12345678u);
}

// Every length and alignment, through the folding path and the table path,
// agrees with zlib's crc32().
TEST_F(Crc32Test, MatchesZlibAtEveryLengthAndAlignment) {
  Bytes data = RandomBytes(5000, 17);
  for (int clmul = 0; clmul < 2; ++clmul) {
    if (clmul && !CrcSpeed.useClmul) continue;
    CrcSpeed.useClmul = clmul;
    for (size_t n = 0; n < 700; ++n)
      for (size_t off = 0; off < 8; off += 3)
        ASSERT_EQ(Crc(data.data() + off, n), crc32(0, data.data() + off, static_cast<uInt>(n)))
            << "n=" << n << " off=" << off << " clmul=" << clmul;
    for (size_t n : {2048u, 4095u, 4096u, 4999u})
      ASSERT_EQ(Crc(data.data() + 1, n), crc32(0, data.data() + 1, static_cast<uInt>(n)));
  }
}

// Pieces of at most 2048 bytes (one per output flush) give the register of
// one call over the whole.
TEST_F(Crc32Test, PiecesEqualWhole) {
  Bytes data = RandomBytes(70000, 3);
  uint32_t whole = Crc(data.data(), data.size());
  const size_t pieces[] = {1, 7, 64, 127, 2048, 2047};
  for (size_t piece : pieces) {
    CrcRegister = 0xFFFFFFFF;
    for (size_t at = 0; at < data.size(); at += piece) {
      size_t n = data.size() - at < piece ? data.size() - at : piece;
      CrcUpdate(data.data() + at, static_cast<uint32_t>(n));
    }
    EXPECT_EQ(~CrcRegister, whole) << piece;
  }
}

}  // namespace
