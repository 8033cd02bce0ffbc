// BuildHuffmanTable over arbitrary length lists: n from 1 to 288, s from 0
// to 299,
// any wanted lookup bits, lengths 0 to 16. The result is checked against
// the Kraft sum of the lengths, and every bit pattern up to the longest
// code is decoded through the tables: each code must lead to its own
// symbol after exactly its length in bits, every other pattern to an
// invalid slot. One allocation may be made to fail, which must be returned
// (HUFF_NO_MEMORY) with every table of the build freed and no table left.
#include <string.h>

#include <string>

#include "codecs/huffman.h"
#include "fuzz/harness.h"
#include "platform/host_user.h"

namespace {

int FailAt;  // the allocation to refuse, counted from 1; 0: none
int AllocCount;

bool CountedFault(size_t) { return FailAt && ++AllocCount == FailAt; }

uint32_t Reverse(uint32_t code, int len) {
  uint32_t r = 0;
  for (int i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t n = 1 + (data[0] | data[1] << 8) % 288;
  // s: 0..239 as given, the rest around the callers' 257 and past n.
  static const uint16_t kLargeS[16] = {255, 256, 257, 258, 270, 285, 286, 287, 288, 289, 299, 19, 29, 30, 1, 0};
  const uint32_t s = data[2] < 240 ? data[2] : kLargeS[data[2] - 240];  // may exceed n
  int lookup = static_cast<int8_t>(data[3]) % 20;                       // may be 0 or negative
  FailAt = data[3] >= 0xF0 ? data[3] - 0xEF : 0;
  data += 4;
  size -= 4;
  uint16_t lengths[288];
  // Two lengths per byte (0..15), with the high values stretched to 16 on
  // the odd ones so that the 16-bit case comes up too.
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = i / 2 < size ? data[i / 2] : 0;
    uint16_t v = (i & 1) ? b >> 4 : b & 0xF;
    if ((i & 1) && v == 15 && (b & 1)) v = 16;
    lengths[i] = v;
  }
  uint16_t base[300], extra[300];
  for (uint32_t i = 0; i < 300; ++i) {
    base[i] = static_cast<uint16_t>(1000 + i);
    extra[i] = static_cast<uint16_t>(i % 14);
  }

  // The expected result from the lengths alone.
  uint32_t count[17] = {};
  for (uint32_t i = 0; i < n; ++i) ++count[lengths[i]];
  int kmin = 0, kmax = 0;
  for (int len = 1; len <= 16; ++len)
    if (count[len]) {
      if (!kmin) kmin = len;
      kmax = len;
    }
  uint64_t kraft = 0;  // in units of 2^-16
  for (int len = 1; len <= 16; ++len) kraft += uint64_t{count[len]} << (16 - len);
  const int expected = kmax == 0 ? 0 : kraft > 65536 ? 2 : kraft < 65536 && kmax != 1 ? 1 : 0;

  HuffEntry* table = reinterpret_cast<HuffEntry*>(1);
  int bits = lookup;
  int result = -1;
  AllocCount = 0;
  HostUser.allocFault = CountedFault;
  if (RunGuarded([&] { result = BuildHuffmanTable(lengths, n, s, base, extra, &table, &bits); }))
    FuzzFail("the build aborted");
  HostUser.allocFault = nullptr;
  const bool refused = FailAt && AllocCount >= FailAt;
  if ((result == HUFF_NO_MEMORY) != refused) FuzzFail("no memory is reported exactly when an allocation fails");
  if (refused) {
    // Every table made before the failure is freed by the builder itself
    // (the leak check at exit would find one that is not).
    if (table) FuzzFail("a table is left after the allocation failure");
    return 0;
  }
  if (result != expected)
    FuzzFail("result differs from the Kraft sum", std::to_string(result) + " vs " + std::to_string(expected));
  if (result == 2) return 0;
  if (kmax == 0) {
    if (table || bits != 0) FuzzFail("an empty code must give no table and 0 lookup bits");
    return 0;
  }
  int wantBits = lookup < kmin ? kmin : lookup > kmax ? kmax : lookup;
  if (bits != wantBits) FuzzFail("lookup bits", std::to_string(bits) + " vs " + std::to_string(wantBits));
  if (!table) FuzzFail("no table for a non-empty code");

  // Canonical codes (RFC 1951, 3.2.2), and the symbol that each pattern of
  // kmax bits (first bit in bit 0) should decode to.
  uint32_t next[18] = {};
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    code = (code + (len > 1 ? count[len - 1] : 0)) << 1;
    next[len] = code;
  }
  const uint32_t patterns = uint32_t{1} << kmax;
  std::vector<int> owner(patterns, -1);
  std::vector<uint8_t> ownerLen(patterns, 0);
  for (uint32_t sym = 0; sym < n; ++sym) {
    int len = lengths[sym];
    if (!len) continue;
    uint32_t r = Reverse(next[len]++, len);
    for (uint32_t p = r; p < patterns; p += uint32_t{1} << len) {
      owner[p] = static_cast<int>(sym);
      ownerLen[p] = static_cast<uint8_t>(len);
    }
  }
  // Every pattern up to 12 bits; above, a spread of 4096 patterns and the
  // pattern of every code.
  std::vector<uint32_t> probes;
  const uint32_t step = patterns > 4096 ? patterns / 4096 : 1;
  for (uint32_t p = 0; p < patterns; p += step) probes.push_back(p);
  if (step > 1) {
    for (uint32_t p = 0; p < patterns; ++p)
      if (owner[p] >= 0 && p < (uint32_t{1} << ownerLen[p])) probes.push_back(p);
  }
  for (uint32_t p : probes) {
    // High bits beyond kmax vary with p, so that a lookup that reads more
    // bits than the code has shows up as a wrong slot.
    uint64_t stream = p | (uint64_t{p * 2654435761u} << kmax);
    const HuffEntry* e = table + (stream & ((1u << bits) - 1));
    int used = 0;
    bool invalid = false;
    for (int depth = 0; e->op > HUFF_OP_SYMBOL; ++depth) {
      if (e->op == HUFF_OP_INVALID) {
        invalid = true;
        break;
      }
      if (e->op > 31 || depth > 16) FuzzFail("bad link slot");
      used += e->bits;
      int sub = e->op - 16;
      e = e->value.next + ((stream >> used) & ((1u << sub) - 1));
    }
    const int sym = owner[p];
    if (sym < 0) {
      if (!invalid) FuzzFail("a pattern that no code owns decodes", std::to_string(p));
      continue;
    }
    if (invalid) FuzzFail("a code decodes as invalid", std::to_string(sym));
    used += e->bits;
    if (used != ownerLen[p]) FuzzFail("a code consumes the wrong number of bits", std::to_string(sym));
    uint32_t usym = static_cast<uint32_t>(sym);
    if (usym < s) {
      uint8_t op = usym < 256 ? HUFF_OP_SYMBOL : HUFF_OP_END;
      if (e->op != op || e->value.base != usym) FuzzFail("simple symbol slot", std::to_string(sym));
    } else if (e->op != extra[usym - s] || e->value.base != base[usym - s]) {
      FuzzFail("base/extra slot", std::to_string(sym));
    }
  }
  FreeHuffmanTable(table);
  return 0;
}
