#include "codecs/inflate.h"

#include <stddef.h>

#include "codecs/stream.h"

#if defined(__x86_64__) && !defined(TARVOK_INFLATE_BYTEWISE) && !defined(TARVOK_INFLATE_WORD32) && \
    !defined(TARVOK_INFLATE_NO_BMI2)
#include <cpuid.h>
#endif

uint8_t* InflateWindow;
InflateStateRecord InflateState;

namespace {

const uint16_t BitMask[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
const uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
// Literal/length codes 257..287; 286 and 287 get op 99 (invalid).
const uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t DistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                   33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int LiteralLookupBits = 9;
const int DistanceLookupBits = 6;

enum : uint32_t {
  WINDOW_MASK = INFLATE_WINDOW_SIZE - 1,
  MAX_MATCH = 258,
  // Where the fast loop stops writing: a longest match and its copy's
  // overrun of up to 15 bytes stay inside the 32776-byte window buffer.
  FAST_WINDOW_END = INFLATE_WINDOW_SIZE - MAX_MATCH - 8,
  // The 32-bit fast loop runs while this much input is in the buffer:
  // enough for the refills of one whole symbol.
  FAST_INPUT = 16,
  // The most bits that one symbol (a length, its distance, their extra
  // bits) consumes or has the byte-wise reader look at: 15 + 5 + 15 + 13.
  FAST_SYMBOL_BITS = 48,
};

// The bit reader: working copies of the bit buffer and count, as each
// routine takes them from InflateState and stores them back.
struct BitReader {
  uint32_t buf;
  uint32_t cnt;
  uint32_t pastEnd;

  void Load() {
    buf = InflateState.bitBuffer;
    cnt = InflateState.bitCount;
    pastEnd = InflateState.pastEnd;
  }
  void Store() const {
    InflateState.bitBuffer = buf;
    InflateState.bitCount = static_cast<uint16_t>(cnt);
    InflateState.pastEnd = static_cast<uint16_t>(pastEnd);
  }
  // Fetches whole bytes until n bits are held. After the end of the input
  // the cell keeps its last value and still counts as 8 bits; those bits may
  // be looked at, but consuming them is caught by Overrun.
  void Need(uint32_t n) {
    while (cnt < n) {
      if (!NextByte(&InflateState.byteCell)) pastEnd += 8;
      buf |= static_cast<uint32_t>(static_cast<uint8_t>(InflateState.byteCell)) << cnt;
      cnt += 8;
    }
  }
  void Drop(uint32_t n) {
    buf >>= n;
    cnt -= n;
  }
  uint32_t Field(uint32_t n) {
    Need(n);
    uint32_t v = buf & BitMask[n];
    Drop(n);
    return v;
  }
  bool Overrun() const { return cnt < pastEnd; }
  // Follows a code through the table levels; returns the final slot with
  // its bits already dropped, or null for an invalid code.
  const HuffEntry* Decode(const HuffEntry* t, int lookup) {
    Need(static_cast<uint32_t>(lookup));
    const HuffEntry* e = t + (buf & BitMask[lookup]);
    while (e->op > HUFF_OP_SYMBOL) {
      if (e->op == HUFF_OP_INVALID) return nullptr;
      Drop(e->bits);
      uint32_t sub = e->op - 16u;
      Need(sub);
      e = e->value.next + (buf & BitMask[sub]);
    }
    Drop(e->bits);
    return e;
  }
};

// Stores one byte of output at the window position, handing the window over
// when it wraps.
inline uint32_t PutByte(uint32_t wp, uint8_t b) {
  InflateWindow[wp++] = b;
  if (wp == INFLATE_WINDOW_SIZE) {
    FlushWindow(INFLATE_WINDOW_SIZE);
    wp = 0;
  }
  return wp;
}

// Copies a match of n bytes from distance dist back, in runs that stop at
// the window's end; overlapping source and destination repeat the bytes
// just written.
uint32_t CopyMatch(uint32_t wp, uint32_t dist, uint32_t n) {
  uint32_t d = (wp - dist) & 0xFFFF;
  while (n) {
    d &= WINDOW_MASK;
    uint32_t run = INFLATE_WINDOW_SIZE - (d > wp ? d : wp);
    if (run > n) run = n;
    n -= run;
    uint8_t* w = InflateWindow;
    do w[wp++] = w[d++];
    while (--run);
    if (wp == INFLATE_WINDOW_SIZE) {
      FlushWindow(INFLATE_WINDOW_SIZE);
      wp = 0;
    }
  }
  return wp;
}

// The fast loop (left out of the i686 product, where every byte of code
// counts: TARVOK_INFLATE_BYTEWISE, which a host test build checks too). The
// careful path below decodes every stream on its own; the fast loop only
// takes the bulk of a block off it, with the same results.
#ifndef TARVOK_INFLATE_BYTEWISE

// The fast loop's bit buffer: a machine word, 64 or 32 bits. The 32-bit
// form (a 32-bit build's) can also be asked for on a 64-bit host, so that
// its tests run there.
#ifdef TARVOK_INFLATE_WORD32
typedef uint32_t BitWord;
#else
typedef size_t BitWord;
#endif
const uint32_t WORD_BITS = sizeof(BitWord) * 8;

inline BitWord LoadWord(const uint8_t* p) {
  BitWord v;
  __builtin_memcpy(&v, p, sizeof v);  // the x86 family is little-endian
  return v;
}

// The low n bits of a bit buffer's mask (n <= 16), computed rather than
// looked up: the fast loop's lookups form one long dependency chain.
inline BitWord LowBits(uint32_t n) { return (BitWord{1} << n) - 1; }

inline void Copy8(uint8_t* d, const uint8_t* s) {
  uint64_t v;
  __builtin_memcpy(&v, s, 8);
  __builtin_memcpy(d, &v, 8);
}

inline void Copy16(uint8_t* d, const uint8_t* s) {
  uint64_t v[2];
  __builtin_memcpy(v, s, 16);
  __builtin_memcpy(d, v, 16);
}

// The fast loop's own tables: one 32-bit entry per slot, indexed by the
// next FAST_LIT_BITS (FAST_DIST_BITS) input bits, made from the block's
// multi-level tables the first time a block enters the fast loop. An entry
// holds, from bit 0: the bits to drop for the whole symbol (code and extra
// bits), 8 bits; the code's own length, 4 bits; a literal flag (literal/
// length table) or the bits that the byte-wise reader looks at for this
// code, where they are more than the code and its extra bits, else 0
// (distance table), 4 bits; the literal, length base or distance base,
// 16 bits. Zero marks a slot that the fast loop leaves to the multi-level
// tables: longer codes, end of block, invalid or absent codes.
enum : uint32_t {
  FAST_LIT_BITS = 11,
  FAST_DIST_BITS = 8,
  FAST_LITERAL = 0x1000,
};
static_assert(LiteralLookupBits <= static_cast<int>(FAST_LIT_BITS) &&
                  DistanceLookupBits <= static_cast<int>(FAST_DIST_BITS) && 7 <= FAST_LIT_BITS &&
                  5 <= FAST_DIST_BITS,
              "a fast table is never indexed with fewer bits than its first level");
uint32_t FastLit[1u << FAST_LIT_BITS];
uint32_t FastDist[1u << FAST_DIST_BITS];

// The fast entry for a final slot e of a code of len bits, of which the
// byte-wise reader looks at `looked`.
inline uint32_t FastFinal(const HuffEntry* e, uint32_t len, uint32_t looked, bool literals) {
  uint32_t base = uint32_t{e->value.base} << 16;
  if (e->op == HUFF_OP_SYMBOL) return literals ? base | FAST_LITERAL | len : 0;
  if (e->op > 13) return 0;  // end of block
  // The bits looked at matter only where they go past the symbol's own.
  const uint32_t past = literals || looked <= len + e->op ? 0 : looked << 12;
  return base | past | len << 8 | (len + e->op);
}

// The fast entry for the input bits `index` (fb of them) of a multi-level
// table with lookup bits b. A sub-table may be indexed with bits past the
// fb known ones (taken as zero here): a code that ends within the fb bits
// fills its slots for every value of those bits, so the slot found is its
// own; a longer code is left to the table levels.
uint32_t FastEntry(const HuffEntry* t, uint32_t b, uint32_t index, uint32_t fb, bool literals) {
  const HuffEntry* e = t + (index & ((uint32_t{1} << b) - 1));
  uint32_t used = 0, width = b;
  while (e->op > HUFF_OP_SYMBOL) {
    if (e->op == HUFF_OP_INVALID || used + e->bits >= fb) return 0;
    used += e->bits;
    width = e->op - 16u;
    e = e->value.next + ((index >> used) & ((uint32_t{1} << width) - 1));
  }
  if (used + e->bits > fb) return 0;
  return FastFinal(e, used + e->bits, used + width, literals);
}

// Fills a fast table of 2^fb slots: the first-level slots once, copied up
// to the whole table, then the slots of longer codes one by one.
void BuildFastTable(const HuffEntry* t, int b, uint32_t* fast, uint32_t fb, bool literals) {
  const uint32_t n = uint32_t{1} << b, size = uint32_t{1} << fb;
  bool links = false;
  for (uint32_t i = 0; i < n; ++i) {
    const HuffEntry* e = t + i;
    if (e->op <= HUFF_OP_SYMBOL) {
      fast[i] = FastFinal(e, e->bits, static_cast<uint32_t>(b), literals);
    } else {
      fast[i] = FastEntry(t, static_cast<uint32_t>(b), i, fb, literals);
      links = true;
    }
  }
  for (uint32_t k = n; k < size; k <<= 1) __builtin_memcpy(fast + k, fast, k * sizeof *fast);
  if (links)
    for (uint32_t i = 0; i < n; ++i)
      if (t[i].op > HUFF_OP_SYMBOL && t[i].op != HUFF_OP_INVALID)
        for (uint32_t j = i + n; j < size; j += n)
          fast[j] = FastEntry(t, static_cast<uint32_t>(b), j, fb, literals);
}

// The fast loop: reads whole words straight from the input buffer while
// enough bytes are there and writes straight into the window while a whole
// match fits. It stops at the start of any symbol it does not finish itself
// (end of block, invalid or absent code) and when input or window room runs
// short. On the way out it gives back the whole bytes that the byte-wise
// reader would not have fetched yet, so the careful path resumes exactly
// where that reader would be. FastLit (and FastDist when td is there) must
// have been made from tl and td.
__attribute__((always_inline)) inline void InflateFastBody(const HuffEntry* tl, const HuffEntry* td, int bl,
                                                          int bd, BitReader& br, uint32_t& wpRef) {
  const uint8_t* const inStart = InputCursor.readPos;
  const uint8_t* const inEnd = inStart + InputCursor.bytesLeft;
  const uint8_t* in = inStart;
  BitWord bb = br.buf;
  uint32_t bc = br.cnt;
  uint32_t wp = wpRef;
  uint8_t* const win = InflateWindow;
  const BitWord lmask = BitMask[bl], dmask = BitMask[bd];
  const uint32_t* const flit = FastLit;
  const uint32_t* const fdist = FastDist;
  // Furthest bit (from inStart) that the byte-wise reader would have looked
  // at for a distance code, where that goes past the code and its extra
  // bits (other lookups never reach past what follows them); the entry
  // state is covered separately.
  ptrdiff_t lookedAt = 0;

#define TARVOK_REFILL()                                 \
  do {                                                  \
    bb |= LoadWord(in) << bc;                           \
    in += (WORD_BITS - 1 - bc) >> 3;                    \
    bc |= WORD_BITS - 8;                                \
  } while (0)
  // The refill between symbols. With a 64-bit buffer the loop also runs on
  // into the last bytes of the input: there it takes them one at a time
  // (up to 63 bits held) and goes on while a whole symbol's bits (at most
  // 48, every bit looked at included) are held, so no read passes inEnd.
#define TARVOK_REFILL_ROUND()                                       \
  do {                                                              \
    if (WORD_BITS < 64 || in <= inWordEnd) {                        \
      TARVOK_REFILL();                                              \
    } else {                                                        \
      while (bc < WORD_BITS - 8 && in < inEnd) {                    \
        bb |= static_cast<BitWord>(*in++) << bc;                    \
        bc += 8;                                                    \
      }                                                             \
    }                                                               \
  } while (0)

  // Set before every symbol in the loop, the only way to `bail`; set here
  // too so that no path could read them unset.
  // NOLINTBEGIN(clang-analyzer-deadcode.DeadStores)
  const uint8_t* symIn = in;
  BitWord symBb = bb;
  uint32_t symBc = bc;
  // NOLINTEND(clang-analyzer-deadcode.DeadStores)
  // The caller made sure that inEnd - in >= FAST_INPUT (32-bit) or >= 8
  // (64-bit).
  const uint8_t* const inWordEnd = inEnd - sizeof(BitWord);  // last place for a word read
  // Every round starts with a full buffer and its fast entry looked up:
  // after a match that is done before its copy, so that the copy's
  // branches do not hold up the next lookup. 64-bit: a round starts with at
  // least FAST_SYMBOL_BITS held and refills once, at its end. 32-bit: a
  // round starts with FAST_INPUT bytes or more left and refills at most
  // three times (up to 3 bytes taken each), so every word read ends inside
  // the input.
  TARVOK_REFILL_ROUND();
  uint32_t f = flit[bb & ((BitWord{1} << FAST_LIT_BITS) - 1)];
  while ((WORD_BITS == 64 ? bc >= FAST_SYMBOL_BITS : inEnd - in >= static_cast<ptrdiff_t>(FAST_INPUT)) &&
         wp < FAST_WINDOW_END) {
    symIn = in;
    symBb = bb;
    symBc = bc;
    uint32_t n;
    if (f & FAST_LITERAL) {
      // With a 64-bit buffer the run goes on while literals follow and the
      // window has room. The next symbol's entry is looked up first, with
      // the 11 or more bits at hand; the buffer is then filled up again
      // behind it, which adds bits only above those, so the entry stays
      // right and a length that ends the run is decoded from it directly.
      // In the input's last bytes the buffer cannot be filled by words, and
      // the run stops below 11 bits. A symbol that turns out not to be a
      // literal goes back to the top for its bits unless a whole match's 48
      // are there.
      do {
        bb >>= f & 0xFF;
        bc -= f & 0xFF;
        win[wp++] = static_cast<uint8_t>(f >> 16);
        if (WORD_BITS < 64 || bc < FAST_LIT_BITS) goto next;
        f = flit[bb & ((BitWord{1} << FAST_LIT_BITS) - 1)];
        if (bc < FAST_SYMBOL_BITS && in <= inWordEnd) TARVOK_REFILL();
      } while ((f & FAST_LITERAL) && wp < FAST_WINDOW_END);
      // Nothing of the next symbol is consumed yet. A match must still fit
      // before the window's end.
      if (!f || bc < FAST_SYMBOL_BITS || wp >= FAST_WINDOW_END) goto next;
      symIn = in;
      symBb = bb;
      symBc = bc;
    }
    if (f) {
      n = (f >> 16) + static_cast<uint32_t>((bb & LowBits(f & 0xFF)) >> ((f >> 8) & 0xF));
      bb >>= f & 0xFF;
      bc -= f & 0xFF;
    } else {
      // A code the fast table does not hold: through the table levels.
      const HuffEntry* e = tl + (bb & lmask);
      uint32_t op = e->op;
      while (op > HUFF_OP_SYMBOL) {
        if (op == HUFF_OP_INVALID) goto bail;
        bb >>= e->bits;
        bc -= e->bits;
        e = e->value.next + (bb & LowBits(op - 16));
        op = e->op;
      }
      bb >>= e->bits;
      bc -= e->bits;
      if (op == HUFF_OP_SYMBOL) {
        win[wp++] = static_cast<uint8_t>(e->value.base);
        goto next;
      }
      if (op == HUFF_OP_END) goto bail;
      n = e->value.base + static_cast<uint32_t>(bb & LowBits(op));
      bb >>= op;
      bc -= op;
    }
    if (!td) goto bail;
    {
      if (WORD_BITS < 64) TARVOK_REFILL();
      uint32_t dist;
      uint32_t g = fdist[bb & ((BitWord{1} << FAST_DIST_BITS) - 1)];
      if (g) {
        const uint32_t len = (g >> 8) & 0xF;
        if (g & 0xF000) {
          ptrdiff_t at = (in - inStart) * 8 - static_cast<ptrdiff_t>(bc) + (g >> 12 & 0xF);
          if (at > lookedAt) lookedAt = at;
        }
        if (WORD_BITS == 64) {
          dist = (g >> 16) + static_cast<uint32_t>((bb & LowBits(g & 0xFF)) >> len);
          bb >>= g & 0xFF;
          bc -= g & 0xFF;
        } else {
          const uint32_t extra = (g & 0xFF) - len;
          bb >>= len;
          bc -= len;
          TARVOK_REFILL();
          dist = (g >> 16) + static_cast<uint32_t>(bb & LowBits(extra));
          bb >>= extra;
          bc -= extra;
        }
      } else {
        const HuffEntry* e = td + (bb & dmask);
        uint32_t op = e->op;
        uint32_t width = static_cast<uint32_t>(bd);
        while (op > HUFF_OP_SYMBOL) {
          if (op == HUFF_OP_INVALID) goto bail;
          bb >>= e->bits;
          bc -= e->bits;
          width = op - 16;
          e = e->value.next + (bb & LowBits(width));
          op = e->op;
        }
        ptrdiff_t at = (in - inStart) * 8 - static_cast<ptrdiff_t>(bc) + width;
        if (at > lookedAt) lookedAt = at;
        bb >>= e->bits;
        bc -= e->bits;
        if (WORD_BITS < 64) TARVOK_REFILL();
        dist = e->value.base + static_cast<uint32_t>(bb & LowBits(op));
        bb >>= op;
        bc -= op;
      }

      TARVOK_REFILL_ROUND();
      f = flit[bb & ((BitWord{1} << FAST_LIT_BITS) - 1)];

      uint8_t* dst = win + wp;
      uint8_t* const end = dst + n;
      uint32_t from = (wp - dist) & WINDOW_MASK;
      if (from + n > INFLATE_WINDOW_SIZE) {
        // The source runs over the window's end: positions wrap.
        for (; dst < end; ++dst) {
          *dst = win[from];
          from = (from + 1) & WINDOW_MASK;
        }
      } else if (dist >= 8 || dist == 1 || dist > wp) {
        // Whole words, the last one running up to 15 bytes past the match;
        // those bytes are history that a later match may still read, so
        // they are put back. The fast loop stops 8 bytes early, and the
        // window's 8 spare bytes take the rest of the overrun at its end.
        // A source at least a word behind the destination, or ahead of it
        // (behind the window's start), reads no byte that the copy itself
        // has yet to write.
        uint64_t keep[2];
        __builtin_memcpy(keep, end, 16);
        if (dist == 1) {
          uint64_t v = 0x0101010101010101ull * win[from];
          do {
            __builtin_memcpy(dst, &v, 8);
            __builtin_memcpy(dst + 8, &v, 8);
            dst += 16;
          } while (dst < end);
        } else {
          const uint8_t* src = win + from;
          // 16-byte steps also read up to 15 bytes past the source's end:
          // only where that stays inside the buffer.
          if ((dist >= 16 || dist > wp) && from + n <= INFLATE_WINDOW_SIZE - 8) {
            do {
              Copy16(dst, src);
              dst += 16;
              src += 16;
            } while (dst < end);
          } else {
            do {
              Copy8(dst, src);
              dst += 8;
              src += 8;
            } while (dst < end);
          }
        }
        __builtin_memcpy(end, keep, 16);
      } else {
        const uint8_t* src = win + from;
        while (dst < end) *dst++ = *src++;
      }
      wp += n;
    }
    continue;
  next:
    TARVOK_REFILL_ROUND();
    f = flit[bb & ((BitWord{1} << FAST_LIT_BITS) - 1)];
  }
  goto done;
bail:
  in = symIn;
  bb = symBb;
  bc = symBc;
done:
#undef TARVOK_REFILL
#undef TARVOK_REFILL_ROUND
  {
    // Bytes the byte-wise reader would hold: enough for every bit it has
    // consumed or looked at, and never fewer than it held on entry.
    ptrdiff_t consumed = (in - inStart) * 8 - static_cast<ptrdiff_t>(bc);
    ptrdiff_t held = consumed > lookedAt ? consumed : lookedAt;
    ptrdiff_t bytes = held > 0 ? (held + 7) >> 3 : 0;
    bc = static_cast<uint32_t>(bytes * 8 - consumed);
    br.buf = static_cast<uint32_t>(bb) & ((uint32_t{1} << bc) - 1);
    br.cnt = bc;
    if (bytes) InflateState.byteCell = inStart[bytes - 1];
    InputCursor.readPos = inStart + bytes;
    InputCursor.bytesLeft = static_cast<int32_t>(inEnd - (inStart + bytes));
    wpRef = wp;
  }
}

// The fast loop as built for any processor of the target.
void InflateFastPlain(const HuffEntry* tl, const HuffEntry* td, int bl, int bd, BitReader& br, uint32_t& wp) {
  InflateFastBody(tl, td, bl, bd, br, wp);
}

#if defined(__x86_64__) && !defined(TARVOK_INFLATE_WORD32) && !defined(TARVOK_INFLATE_NO_BMI2)
// The same loop for processors with BMI2, chosen at run time: its shifts
// by a variable count and its masks of the low bits (shrx, bzhi) take one
// instruction each and leave the flags alone, which shortens the chain of
// lookups that every symbol waits on. TARVOK_INFLATE_NO_BMI2 leaves it out,
// so that a test build runs the plain loop on any processor.
__attribute__((target("bmi2"))) void InflateFastBmi2(const HuffEntry* tl, const HuffEntry* td, int bl, int bd,
                                                     BitReader& br, uint32_t& wp) {
  InflateFastBody(tl, td, bl, bd, br, wp);
}

// 0 while not yet asked, 1 without BMI2, 2 with. The instruction needs no
// support from the operating system.
int FastBmi2;

bool HasBmi2() {
  if (!FastBmi2) {
    unsigned a, b, c, d;
    FastBmi2 = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 8)) ? 2 : 1;
  }
  return FastBmi2 == 2;
}

inline void InflateFast(const HuffEntry* tl, const HuffEntry* td, int bl, int bd, BitReader& br, uint32_t& wp) {
  if (HasBmi2())
    InflateFastBmi2(tl, td, bl, bd, br, wp);
  else
    InflateFastPlain(tl, td, bl, bd, br, wp);
}
#else
inline void InflateFast(const HuffEntry* tl, const HuffEntry* td, int bl, int bd, BitReader& br, uint32_t& wp) {
  InflateFastPlain(tl, td, bl, bd, br, wp);
}
#endif

#endif  // TARVOK_INFLATE_BYTEWISE

}  // namespace

void FlushWindow(uint32_t count) {
  const uint8_t* src = InflateWindow;
  while (count) {
    uint32_t fill = OutputWindow.fill;
    uint32_t room = fill < OUTPUT_WINDOW_SIZE ? OUTPUT_WINDOW_SIZE - fill : 0;
    uint32_t piece = count < room ? count : room;
    uint32_t copy = piece;
    if (InputCursor.memoryMode) {
      // The destination ends at memoryLimit: what does not fit is dropped.
      uint8_t* limit = InputCursor.memoryLimit;
      size_t space = OutputWindow.writePos < limit ? static_cast<size_t>(limit - OutputWindow.writePos) : 0;
      if (copy > space) copy = static_cast<uint32_t>(space);
    }
    if (copy) __builtin_memcpy(OutputWindow.writePos, src, copy);
    OutputWindow.writePos += copy;
    OutputWindow.fill = fill + piece;
    if (OutputWindow.fill >= OUTPUT_WINDOW_SIZE) FlushOutput();
    src += piece;
    count -= piece;
  }
}

int InflateCodes(const HuffEntry* tl, const HuffEntry* td, int bl, int bd) {
  BitReader br;
  br.Load();
  uint32_t wp = InflateState.windowPos;
  if (!tl) return 1;  // no literal/length code at all: nothing can be decoded
#ifndef TARVOK_INFLATE_BYTEWISE
  bool fastTables = false;  // made on the first entry into the fast loop
#endif
  for (;;) {
#ifndef TARVOK_INFLATE_BYTEWISE
    // A 64-bit buffer runs the fast loop down to the input's last bytes, so
    // it is worth entering while a word's worth is there.
    if (InputCursor.bytesLeft >= static_cast<int32_t>(WORD_BITS == 64 ? sizeof(BitWord) : size_t{FAST_INPUT}) &&
        wp < FAST_WINDOW_END && !br.pastEnd) {
      if (!fastTables) {
        BuildFastTable(tl, bl, FastLit, FAST_LIT_BITS, true);
        if (td) BuildFastTable(td, bd, FastDist, FAST_DIST_BITS, false);
        fastTables = true;
      }
      InflateFast(tl, td, bl, bd, br, wp);
    }
#endif

    // One symbol the careful way.
    const HuffEntry* e = br.Decode(tl, bl);
    if (!e || br.Overrun()) return 1;
    if (e->op == HUFF_OP_SYMBOL) {
      wp = PutByte(wp, static_cast<uint8_t>(e->value.base));
      continue;
    }
    if (e->op == HUFF_OP_END) break;
    uint32_t n = e->value.base + br.Field(e->op);
    if (!td) return 1;  // a length code with no distance code to follow
    e = br.Decode(td, bd);
    if (!e) return 1;
    uint32_t dist = e->value.base + br.Field(e->op);
    if (br.Overrun()) return 1;
    if (n) wp = CopyMatch(wp, dist, n);
  }
  InflateState.windowPos = static_cast<uint16_t>(wp);
  br.Store();
  return 0;
}

int InflateStored() {
  BitReader br;
  br.Load();
  uint32_t wp = InflateState.windowPos;
  br.Drop(br.cnt & 7);
  uint32_t len = br.Field(16);
  uint32_t nlen = br.Field(16);
  if (br.Overrun() || len != (~nlen & 0xFFFF)) return 1;
  while (len) {
#ifndef TARVOK_INFLATE_BYTEWISE
    if (br.cnt == 0 && InputCursor.bytesLeft > 0) {
      // Byte-aligned with whole bytes in the input buffer: block copy.
      uint32_t k = static_cast<uint32_t>(InputCursor.bytesLeft);
      if (k > len) k = len;
      if (k > INFLATE_WINDOW_SIZE - wp) k = INFLATE_WINDOW_SIZE - wp;
      __builtin_memcpy(InflateWindow + wp, InputCursor.readPos, k);
      InputCursor.readPos += k;
      InputCursor.bytesLeft -= static_cast<int32_t>(k);
      InflateState.byteCell = InputCursor.readPos[-1];
      len -= k;
      wp += k;
      if (wp == INFLATE_WINDOW_SIZE) {
        FlushWindow(INFLATE_WINDOW_SIZE);
        wp = 0;
      }
      continue;
    }
#endif
    uint8_t b = static_cast<uint8_t>(br.Field(8));
    if (br.Overrun()) return 1;
    wp = PutByte(wp, b);
    --len;
  }
  InflateState.windowPos = static_cast<uint16_t>(wp);
  br.Store();
  return 0;
}

int InflateFixed() {
  uint16_t lengths[288];
  uint32_t i = 0;
  for (; i < 144; ++i) lengths[i] = 8;
  for (; i < 256; ++i) lengths[i] = 9;
  for (; i < 280; ++i) lengths[i] = 7;
  for (; i < 288; ++i) lengths[i] = 8;
  HuffEntry *tl, *td;
  int bl = 7, bd = 5;
  int r = BuildHuffmanTable(lengths, 288, 257, LengthBase, LengthExtra, &tl, &bl);
  if (r) return r;
  InflateState.blockTables[0] = tl;
  for (i = 0; i < 30; ++i) lengths[i] = 5;
  r = BuildHuffmanTable(lengths, 30, 0, DistanceBase, DistanceExtra, &td, &bd);
  if (r > 1) {
    ReleaseBlockTables();
    return r;
  }
  InflateState.blockTables[1] = td;
  r = InflateCodes(tl, td, bl, bd);
  ReleaseBlockTables();
  return r ? 1 : 0;
}

int InflateDynamic() {
  BitReader br;
  br.Load();
  uint32_t nl = br.Field(5) + 257;
  uint32_t nd = br.Field(5) + 1;
  uint32_t nc = br.Field(4) + 4;
  if (nl > 286 || nd > 30) return 1;
  uint16_t lengths[316];
  uint32_t i = 0;
  for (; i < nc; ++i) lengths[CodeLengthOrder[i]] = static_cast<uint16_t>(br.Field(3));
  for (; i < 19; ++i) lengths[CodeLengthOrder[i]] = 0;
  if (br.Overrun()) return 1;

  HuffEntry* tc;
  int bc = 7;
  int r = BuildHuffmanTable(lengths, 19, 19, nullptr, nullptr, &tc, &bc);
  if (r) {
    if (r == 1) FreeHuffmanTable(tc);
    return r;
  }
  if (!tc) return 1;  // no code length code at all
  InflateState.blockTables[2] = tc;

  const uint32_t total = nl + nd;
  uint32_t prev = 0;
  for (i = 0; i < total;) {
    // The code length table has a single level and only symbols in it.
    br.Need(static_cast<uint32_t>(bc));
    const HuffEntry* e = tc + (br.buf & BitMask[bc]);
    br.Drop(e->bits);
    uint32_t sym = e->value.base;
    uint32_t repeat, value;
    if (sym < 16) {
      lengths[i++] = static_cast<uint16_t>(sym);
      prev = sym;
      continue;
    }
    if (sym == 16) {
      repeat = 3 + br.Field(2);
      value = prev;
    } else if (sym == 17) {
      repeat = 3 + br.Field(3);
      value = prev = 0;
    } else {
      repeat = 11 + br.Field(7);
      value = prev = 0;
    }
    if (i + repeat > total) {
      ReleaseBlockTables();
      return 1;
    }
    while (repeat--) lengths[i++] = static_cast<uint16_t>(value);
  }
  ReleaseBlockTables();
  if (br.Overrun()) return 1;
  br.Store();

  HuffEntry *tl, *td;
  int bl = LiteralLookupBits, bd = DistanceLookupBits;
  r = BuildHuffmanTable(lengths, nl, 257, LengthBase, LengthExtra, &tl, &bl);
  if (r) {
    if (r == 1) FreeHuffmanTable(tl);
    return r;
  }
  InflateState.blockTables[0] = tl;
  r = BuildHuffmanTable(lengths + nl, nd, 0, DistanceBase, DistanceExtra, &td, &bd);
  if (r) {
    if (r == 1) FreeHuffmanTable(td);
    ReleaseBlockTables();
    return r;
  }
  InflateState.blockTables[1] = td;
  r = InflateCodes(tl, td, bl, bd);
  ReleaseBlockTables();
  return r ? 1 : 0;
}

int InflateBlock(int* finalBlock) {
  BitReader br;
  br.Load();
  *finalBlock = static_cast<int>(br.Field(1));
  uint32_t type = br.Field(2);
  br.Store();
  if (br.Overrun()) return 1;
  switch (type) {
    case 0: return InflateStored();
    case 1: return InflateFixed();
    case 2: return InflateDynamic();
    default: return 2;
  }
}

void ReleaseBlockTables() {
  for (HuffEntry*& table : InflateState.blockTables) {
    FreeHuffmanTable(table);
    table = nullptr;
  }
}

int Inflate() {
  ReleaseBlockTables();
  InflateState.bitBuffer = 0;
  InflateState.bitCount = 0;
  InflateState.windowPos = 0;
  InflateState.pastEnd = 0;
  int finalBlock;
  do {
    int r = InflateBlock(&finalBlock);
    if (r) return r;
  } while (!finalBlock);
  FlushWindow(InflateState.windowPos);
  return 0;
}
