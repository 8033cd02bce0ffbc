#include "codecs/huffman.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_user.h"
#include "platform/platform.h"
#include "tests/support/saved_globals.h"

namespace {

typedef std::vector<uint16_t> Lengths;

const uint16_t kLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Counts allocations through the host seam; optionally fails the n-th.
int allocations, failAt;
bool CountAlloc(size_t) { return ++allocations == failAt; }
std::string lastBox;
int RecordBox(const char* text, const char*, unsigned) {
  lastBox = text;
  return ANSWER_OK;
}

struct Built {
  int result = -1;
  HuffEntry* table = nullptr;
  int bits = 0;
  int allocs = 0;
};

Built Build(const Lengths& lengths, int wanted, uint32_t s = 0, const uint16_t* base = nullptr,
            const uint16_t* extra = nullptr) {
  static uint16_t zeros[288];
  if (s < lengths.size() && !base) base = extra = zeros;
  Built b;
  b.bits = wanted;
  allocations = 0;
  {
    SavedHostUser saved;
    HostUser.allocFault = CountAlloc;
    b.result =
        BuildHuffmanTable(lengths.data(), static_cast<uint32_t>(lengths.size()), s, base, extra, &b.table, &b.bits);
  }
  b.allocs = allocations;
  return b;
}

int ChainLength(const HuffEntry* t) {
  int n = 0;
  for (; t; t = (t - 1)->value.next) ++n;
  return n;
}

// Follows the table levels for input bits (next bit = bit 0).
struct Walk {
  const HuffEntry* e;
  int used;
  bool invalid;
};
Walk Lookup(const HuffEntry* t, int L, uint32_t bits) {
  const HuffEntry* e = t + (bits & ((1u << L) - 1));
  int used = 0;
  while (e->op > HUFF_OP_SYMBOL) {
    if (e->op == HUFF_OP_INVALID) return {e, used, true};
    used += e->bits;
    bits >>= e->bits;
    e = e->value.next + (bits & ((1u << (e->op - 16)) - 1));
  }
  return {e, used + e->bits, false};
}

// Canonical codes of RFC 1951, bit-reversed so that the first bit sent is bit 0.
std::vector<uint32_t> ReversedCodes(const Lengths& lengths) {
  int count[17] = {}, next[17] = {};
  for (uint16_t l : lengths) ++count[l];
  count[0] = 0;
  for (int b = 1, code = 0; b <= 16; ++b) next[b] = code = (code + count[b - 1]) << 1;
  std::vector<uint32_t> out(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    int l = lengths[i];
    if (!l) continue;
    uint32_t c = static_cast<uint32_t>(next[l]++), r = 0;
    for (int k = 0; k < l; ++k) r |= ((c >> k) & 1u) << (l - 1 - k);
    out[i] = r;
  }
  return out;
}

// Every bit pattern of kmax bits decodes to the one symbol whose code
// starts it, or hits an invalid slot when no code does.
void ExpectDecodes(const Lengths& lengths, const Built& b) {
  int kmax = 0;
  for (uint16_t l : lengths) kmax = l > kmax ? l : kmax;
  std::vector<uint32_t> codes = ReversedCodes(lengths);
  std::vector<int> owner(size_t{1} << kmax, -1);
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i])
      for (uint32_t p = codes[i]; p < owner.size(); p += 1u << lengths[i]) owner[p] = static_cast<int>(i);
  for (uint32_t p = 0; p < owner.size(); ++p) {
    Walk w = Lookup(b.table, b.bits, p);
    if (owner[p] < 0) {
      ASSERT_TRUE(w.invalid) << "pattern " << p;
      continue;
    }
    ASSERT_FALSE(w.invalid) << "pattern " << p;
    ASSERT_EQ(w.used, lengths[owner[p]]) << "pattern " << p;
    ASSERT_EQ(w.e->op, owner[p] < 256 ? HUFF_OP_SYMBOL : HUFF_OP_END);
    ASSERT_EQ(w.e->value.base, owner[p]) << "pattern " << p;
  }
}

TEST(HuffmanTable, EdgeCases) {
  struct Case {
    const char* name;
    Lengths lengths;
    int wanted, result, bits, allocs;
  } const cases[] = {
      {"all zero", Lengths(19, 0), 7, 0, 0, 0},
      {"single code of length 1", {0, 0, 1}, 6, 0, 1, 1},
      {"three codes of length 1", {1, 1, 1}, 7, 2, 7, 0},
      {"over-subscribed at 2", {1, 2, 2, 2}, 7, 2, 2, 0},
      {"complete 1,2,2", {1, 2, 2}, 7, 0, 2, 1},
      {"wanted above longest", {2, 2, 2, 2}, 9, 0, 2, 1},
      {"wanted below shortest", {0, 3, 3, 3, 3, 3, 3, 3, 3}, 2, 0, 3, 1},
      {"gaps", {2, 0, 3, 3, 0, 4}, 9, 1, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(c.lengths, c.wanted, static_cast<uint32_t>(c.lengths.size()));
    EXPECT_EQ(b.result, c.result);
    EXPECT_EQ(b.allocs, c.allocs);
    if (c.result == 2) {
      EXPECT_EQ(b.table, nullptr);
      continue;
    }
    EXPECT_EQ(b.bits, c.bits);
    EXPECT_EQ(ChainLength(b.table), c.allocs);
    if (b.table) ExpectDecodes(c.lengths, b);
    FreeHuffmanTable(b.table);
  }
}

TEST(HuffmanTable, SingleCodeHasOneInvalidSlot) {
  Built b = Build({0, 0, 1}, 6);
  ASSERT_EQ(b.result, 0);
  ASSERT_EQ(b.bits, 1);
  EXPECT_EQ(b.table[0].op, 0);  // distance-style symbol: extra bits from the list
  EXPECT_EQ(b.table[0].bits, 1);
  EXPECT_EQ(b.table[1].op, HUFF_OP_INVALID);
  FreeHuffmanTable(b.table);
}

TEST(HuffmanTable, FixedLiteralLengthCode) {
  Lengths l(288);
  for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  Built b = Build(l, 7, 257, kLengthBase, kLengthExtra);
  ASSERT_EQ(b.result, 0);
  EXPECT_EQ(b.bits, 7);
  EXPECT_EQ(b.allocs, 105);
  EXPECT_EQ(ChainLength(b.table), 105);
  // 76 links to 2-slot tables (8-bit codes), 28 to 4-slot tables (9-bit codes).
  int two = 0, four = 0;
  for (int i = 0; i < 128; ++i) {
    if (b.table[i].op == 17) ++two;
    if (b.table[i].op == 18) ++four;
    if (b.table[i].op > 16) {
      EXPECT_EQ(b.table[i].bits, 7);
    }
  }
  EXPECT_EQ(two, 76);
  EXPECT_EQ(four, 28);
  std::vector<uint32_t> codes = ReversedCodes(l);
  for (uint32_t sym = 0; sym < 288; ++sym) {
    Walk w = Lookup(b.table, 7, codes[sym]);
    if (sym >= 286) {
      EXPECT_TRUE(w.invalid) << sym;
      continue;
    }
    ASSERT_EQ(w.used, l[sym]) << sym;
    if (sym == 256) {
      EXPECT_EQ(w.e->op, HUFF_OP_END);
    } else if (sym < 256) {
      EXPECT_EQ(w.e->op, HUFF_OP_SYMBOL);
      EXPECT_EQ(w.e->value.base, sym);
    } else {
      EXPECT_EQ(w.e->op, kLengthExtra[sym - 257]) << sym;
      EXPECT_EQ(w.e->value.base, kLengthBase[sym - 257]) << sym;
    }
  }
  FreeHuffmanTable(b.table);
}

TEST(HuffmanTable, FixedDistanceCode) {
  Built b = Build(Lengths(30, 5), 5);
  ASSERT_EQ(b.result, 1);
  EXPECT_EQ(b.bits, 5);
  EXPECT_EQ(b.allocs, 1);
  std::vector<uint32_t> codes = ReversedCodes(Lengths(30, 5));
  for (uint32_t sym = 0; sym < 30; ++sym) EXPECT_NE(b.table[codes[sym]].op, HUFF_OP_INVALID);
  EXPECT_EQ(b.table[0x0F].op, HUFF_OP_INVALID);  // code 30 (11110), reversed
  EXPECT_EQ(b.table[0x1F].op, HUFF_OP_INVALID);  // code 31
  FreeHuffmanTable(b.table);
}

// Random code length lists: complete, incomplete and over-subscribed, with
// every wanted size. The tables decode exactly the canonical codes and
// never write outside their allocations.
TEST(HuffmanTable, RandomLengthLists) {
  uint32_t seed = 1;
  auto rnd = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int complete = 0, incomplete = 0, over = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    uint32_t n = 2 + rnd(287);
    int maxLen = 1 + static_cast<int>(rnd(15));
    Lengths l(n, 0);
    // Fill code space with random lengths until (nearly) full.
    uint32_t space = 0, full = 1u << maxLen;
    for (uint32_t i = 0; i < n; ++i) {
      if (rnd(4) == 0) continue;
      uint16_t len = static_cast<uint16_t>(1 + rnd(static_cast<uint32_t>(maxLen)));
      uint32_t cost = 1u << (maxLen - len);
      while (space + cost > full && len < maxLen) {
        ++len;
        cost >>= 1;
      }
      if (space + cost > full) break;
      space += cost;
      l[i] = len;
    }
    int mode = static_cast<int>(rnd(3));
    if (mode == 0) {
      // Complete the code with symbols of the longest length.
      for (uint32_t i = 0; i < n && space < full; ++i)
        if (!l[i]) {
          l[i] = static_cast<uint16_t>(maxLen);
          ++space;
        }
    } else if (mode == 2) {
      l[rnd(n)] = 1;  // very likely over-subscribed now
    }
    int wanted = 1 + static_cast<int>(rnd(15));
    SCOPED_TRACE("iteration " + std::to_string(iter));
    Built b = Build(l, wanted, n);
    if (b.result == 2) {
      ++over;
      EXPECT_EQ(b.allocs, 0);
      continue;
    }
    (b.result == 0 ? complete : incomplete)++;
    EXPECT_EQ(ChainLength(b.table), b.allocs);
    if (b.table && maxLen <= 15) ExpectDecodes(l, b);
    FreeHuffmanTable(b.table);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(complete, 100);
  EXPECT_GT(incomplete, 50);
  EXPECT_GT(over, 100);
}

// A failed allocation, the first or a later one, frees this build's tables
// (the leak checker of the sanitizer build sees any that stay) and is
// returned, never shown: the caller decides what it means.
TEST(HuffmanTable, AllocationFailureIsReturnedAndFrees) {
  Lengths l(288);
  for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  for (int fail : {1, 2, 50, 105}) {
    SavedHostUser savedUser;
    HostUser.answerBox = RecordBox;
    lastBox.clear();
    HuffEntry* table = reinterpret_cast<HuffEntry*>(1);
    int bits = 7;
    allocations = 0;
    failAt = fail;
    HostUser.allocFault = CountAlloc;
    EXPECT_EQ(BuildHuffmanTable(l.data(), 288, 257, kLengthBase, kLengthExtra, &table, &bits), HUFF_NO_MEMORY);
    failAt = 0;
    EXPECT_EQ(table, nullptr) << fail;
    EXPECT_EQ(lastBox, "");
    EXPECT_EQ(allocations, fail);
  }
}

}  // namespace
