#include "codecs/huffman.h"

#include "platform/platform.h"

enum : uint32_t { MAX_CODE_BITS = 16, MAX_SYMBOLS = 288 };

void FreeHuffmanTable(HuffEntry* table) {
  while (table) {
    HuffEntry* block = table - 1;  // the allocation starts at the link entry
    table = block->value.next;
    MemFree(block);
  }
}

HuffBuildResult BuildHuffmanTable(const uint16_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                                  const uint16_t* extra, HuffEntry** table, int* lookupBits) {
  // Counters are wider than the lengths need: the dummy codes that complete
  // an incomplete code can add up to 2^16 to the longest length.
  uint32_t count[MAX_CODE_BITS + 1] = {};
  if (n > MAX_SYMBOLS) return HUFF_OVERSUBSCRIBED;
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] > MAX_CODE_BITS) return HUFF_OVERSUBSCRIBED;
    ++count[lengths[i]];
  }
  *table = nullptr;
  if (count[0] == n) {
    *lookupBits = 0;
    return HUFF_COMPLETE;
  }

  int kmin = 1, kmax = MAX_CODE_BITS;
  while (!count[kmin]) ++kmin;
  while (!count[kmax]) --kmax;
  int L = *lookupBits;
  if (L < kmin) L = kmin;
  if (L > kmax) L = kmax;
  *lookupBits = L;

  // Code space: over-subscription is refused before anything is allocated;
  // what is left over becomes dummy codes of the longest length.
  int32_t y = int32_t{1} << kmin;
  for (int len = kmin; len < kmax; ++len) {
    y -= static_cast<int32_t>(count[len]);
    if (y < 0) return HUFF_OVERSUBSCRIBED;
    y <<= 1;
  }
  y -= static_cast<int32_t>(count[kmax]);
  if (y < 0) return HUFF_OVERSUBSCRIBED;
  count[kmax] += static_cast<uint32_t>(y);

  // Symbols sorted by length, then by symbol.
  uint16_t offsets[MAX_CODE_BITS + 1];
  uint16_t values[MAX_SYMBOLS];
  offsets[1] = 0;
  for (int len = 2; len <= kmax; ++len) offsets[len] = static_cast<uint16_t>(offsets[len - 1] + count[len - 1]);
  uint32_t used = 0;
  for (uint32_t sym = 0; sym < n; ++sym)
    if (lengths[sym]) {
      values[offsets[lengths[sym]]++] = static_cast<uint16_t>(sym);
      ++used;
    }

  // Walk the codes in canonical order, in bit-reversed form.
  HuffEntry* stack[MAX_CODE_BITS];
  uint32_t stackBits[MAX_CODE_BITS];
  uint32_t prefix[MAX_CODE_BITS];
  HuffEntry** link = table;  // where the next allocation is chained in
  HuffEntry r = {};          // the entry (or link) made last
  uint32_t code = 0, next = 0;
  int level = -1, w = -L;
  prefix[0] = 0;
  for (int len = kmin; len <= kmax; ++len) {
    for (uint32_t a = count[len]; a; --a) {
      while (len > w + L) {
        ++level;
        w += L;
        // Smallest table from len - w bits up to z bits that the codes of
        // this and the next lengths fill.
        int z = kmax - w < L ? kmax - w : L;
        int j = len - w;
        uint32_t f = uint32_t{1} << j;
        if (f > a && j < z) {
          f -= a;
          while (++j < z) {
            f <<= 1;
            if (f <= count[w + j]) break;
            f -= count[w + j];
          }
        }
        // A table never decodes more than L bits: when every code under this
        // prefix is longer than w + L, the codes go on in a deeper level.
        // (Without the cap such a table would be indexed with more bits than
        // its parent's link records, leaving slots that no code fills.)
        if (j > z) j = z;
        uint32_t size = uint32_t{1} << j;
        HuffEntry* block = static_cast<HuffEntry*>(MemAlloc((size + 1) * sizeof(HuffEntry)));
        if (!block) {
          FreeHuffmanTable(*table);
          *table = nullptr;
          return HUFF_NO_MEMORY;
        }
        HuffEntry* t = block + 1;
        *link = t;  // block->value.next is null from the zero fill
        link = &block->value.next;
        stack[level] = t;
        stackBits[level] = static_cast<uint32_t>(j);
        if (level > 0) {
          prefix[level] = code;
          r.op = HuffLinkOp(static_cast<uint32_t>(j));
          r.bits = static_cast<uint8_t>(L);
          r.value.next = t;
          uint32_t index = code >> (w - L);
          if (index < (uint32_t{1} << stackBits[level - 1])) stack[level - 1][index] = r;
        }
      }

      r.bits = static_cast<uint8_t>(len - w);
      if (next >= used) {
        r.op = HUFF_OP_INVALID;
      } else {
        uint32_t sym = values[next++];
        if (sym < s) {
          r.op = sym < 256 ? HUFF_OP_SYMBOL : HUFF_OP_END;
          r.value.base = static_cast<uint16_t>(sym);
        } else {
          r.op = static_cast<uint8_t>(extra[sym - s]);
          r.value.base = base[sym - s];
        }
      }

      // The entry fills every slot whose low len - w bits are this code.
      uint32_t size = uint32_t{1} << stackBits[level];
      for (uint32_t i = code >> w; i < size; i += uint32_t{1} << (len - w)) stack[level][i] = r;

      // Next code of this length, counting in bit-reversed order.
      uint32_t m = uint32_t{1} << (len - 1);
      while (code & m) {
        code ^= m;
        m >>= 1;
      }
      code |= m;

      // Close the tables whose prefix this code has left.
      while (level > 0 && (code & ((uint32_t{1} << w) - 1)) != prefix[level]) {
        --level;
        w -= L;
      }
    }
  }
  return y != 0 && kmax != 1 ? HUFF_INCOMPLETE : HUFF_COMPLETE;
}
