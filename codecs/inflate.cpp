#include "codecs/inflate.h"

#include <stddef.h>

#include "codecs/stream.h"

#if defined(__x86_64__) && !defined(TARVOK_INFLATE_WORD32) && !defined(TARVOK_INFLATE_NO_BMI2)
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
constexpr uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                     35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr uint16_t DistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                       33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint16_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int LiteralLookupBits = 9;
const int DistanceLookupBits = 6;
// The fixed code's first levels: its shortest literal/length and distance
// codes (BuildHuffmanTable would raise smaller wishes to these).
const int FixedLiteralLookupBits = 7;
const int FixedDistanceLookupBits = 5;

enum : uint32_t {
  WINDOW_MASK = INFLATE_WINDOW_SIZE - 1,
  MAX_MATCH = 258,
  // The length symbols that carry a base (257..285); the literal/length
  // symbols of a dynamic code and of the fixed one (286 and 287 unused);
  // the distance symbols.
  LENGTH_CODES = 29,
  DYNAMIC_LITERAL_CODES = 257 + LENGTH_CODES,
  FIXED_LITERAL_CODES = 288,
  DISTANCE_CODES = 30,
  MAX_CODE_LENGTH = 15,
  MAX_LENGTH_EXTRA = 5,
  MAX_DISTANCE_EXTRA = 13,
  // The most bits that one symbol (a length, its distance, their extra
  // bits) consumes or has the byte-wise reader look at.
  FAST_SYMBOL_BITS = MAX_CODE_LENGTH + MAX_LENGTH_EXTRA + MAX_CODE_LENGTH + MAX_DISTANCE_EXTRA,
  // The bytes after a match that a fast copy may overwrite (it puts them
  // back): its last 16-byte step.
  COPY_SLACK = 16,
  // Where the fast loop stops writing: a longest match and its copy's
  // slack stay inside the window buffer.
  FAST_WINDOW_END = INFLATE_WINDOW_ALLOC - MAX_MATCH - COPY_SLACK,
  // The 32-bit fast loop runs while this much input is in the buffer:
  // enough for the refills of one whole symbol.
  FAST_INPUT = 16,
  // The most bits the byte-wise reader holds: it fetches whole bytes until
  // it has the up to 16 bits it needs.
  CAREFUL_MAX_HELD = sizeof BitMask / sizeof *BitMask - 1 + 7,
};

// The largest of the first n values of a table.
constexpr uint32_t Largest(const uint16_t* v, uint32_t n) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (v[i] > m) m = v[i];
  return m;
}
static_assert(Largest(LengthExtra, LENGTH_CODES) == MAX_LENGTH_EXTRA &&
                  Largest(DistanceExtra, DISTANCE_CODES) == MAX_DISTANCE_EXTRA,
              "the extra-bit bounds are those of the tables");
static_assert(FAST_WINDOW_END + MAX_MATCH <= INFLATE_WINDOW_SIZE,
              "a match that the fast loop writes ends before the window's end, which it never hands over");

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
  // The next n bits (n <= 16), fetched but not consumed.
  uint32_t Peek(uint32_t n) {
    Need(n);
    return buf & BitMask[n];
  }
  void Drop(uint32_t n) {
    buf >>= n;
    cnt -= n;
  }
  uint32_t Field(uint32_t n) {
    uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  bool Overrun() const { return cnt < pastEnd; }
  // Decodes a code: returns its final slot with its bits already dropped,
  // or null for an invalid code.
  const HuffEntry* Decode(const HuffEntry* t, int lookup) {
    uint32_t width = static_cast<uint32_t>(lookup);
    const HuffEntry* e = HuffFollow(t + Peek(width), *this, width);
    if (e) Drop(e->bits);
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

// The fast loop. The careful path below decodes every stream on its own (the
// tests make it do so with refills too small for the fast loop); the fast
// loop only takes the bulk of a block off it, with the same results.

// The fast loop's bit buffer: a machine word, 64 or 32 bits. The 32-bit
// form (the i686 product's) can also be asked for on a 64-bit host
// (TARVOK_INFLATE_WORD32), so that its tests and benchmark run there.
#ifdef TARVOK_INFLATE_WORD32
typedef uint32_t BitWord;
#else
typedef size_t BitWord;
#endif
constexpr uint32_t WORD_BITS = sizeof(BitWord) * 8;
// What a refill leaves in the buffer at least, and the most whole bytes it
// takes.
constexpr uint32_t REFILL_HELD = WORD_BITS - 8;
constexpr uint32_t REFILL_MAX_BYTES = (WORD_BITS - 1) / 8;
// The refills of a 32-bit round that decodes a match: before its distance
// code, before the distance's extra bits, after the match.
constexpr uint32_t REFILLS_PER_MATCH = 3;
// The input the fast loop is entered with at least: a 64-bit buffer also
// runs in the input's last bytes, a 32-bit one needs a whole round's.
constexpr uint32_t FAST_ENTRY_INPUT = WORD_BITS == 64 ? uint32_t{sizeof(BitWord)} : uint32_t{FAST_INPUT};

inline BitWord LoadWord(const uint8_t* p) {
  BitWord v;
  __builtin_memcpy(&v, p, sizeof v);  // the x86 family is little-endian
  return v;
}

// The low n bits of a bit buffer (n below WORD_BITS), computed rather than
// looked up: the fast loop's lookups form one long dependency chain.
inline BitWord LowBits(uint32_t n) { return (BitWord{1} << n) - 1; }

// The fast loop's bit buffer, refilled a whole word at a time: the word at
// `in` goes in above the bits held, and `in` moves on by the whole bytes
// that fitted. The bytes that did not fit stay in the buffer above cnt and
// are read again, into the same place, by the next refill; the bits above
// cnt are therefore either zero or the input that follows.
struct WordBits {
  BitWord buf;   // next bit is bit 0
  uint32_t cnt;  // valid bits in buf, below WORD_BITS

  BitWord Peek(uint32_t n) const { return buf & LowBits(n); }
  void Drop(uint32_t n) {
    buf >>= n;
    cnt -= n;
  }
  // Returns where the next refill reads. Leaves cnt + 8 * (bytes taken)
  // bits, which is REFILL_HELD plus the low three bits of cnt: hence the OR.
  const uint8_t* Refill(const uint8_t* in) {
    buf |= LoadWord(in) << cnt;
    in += (WORD_BITS - 1 - cnt) >> 3;
    cnt |= REFILL_HELD;
    return in;
  }
  // The refill between symbols. With a 64-bit buffer the loop also runs on
  // into the last bytes of the input: there it takes them one at a time
  // (up to 63 bits held) and goes on while a whole symbol's bits
  // (FAST_SYMBOL_BITS, every bit looked at included) are held, so no read
  // passes inEnd. Word reads are the rule, which the compiler is told.
  const uint8_t* RefillBetweenSymbols(const uint8_t* in, const uint8_t* inWordEnd, const uint8_t* inEnd) {
    if (WORD_BITS < 64 || __builtin_expect(in <= inWordEnd, 1)) return Refill(in);
    while (cnt < REFILL_HELD && in < inEnd) {
      buf |= static_cast<BitWord>(*in++) << cnt;
      cnt += 8;
    }
    return in;
  }
};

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
// multi-level tables the first time a block enters the fast loop. Zero
// marks a slot that the fast loop leaves to the multi-level tables: longer
// codes, end of block, invalid or absent codes. The fields of an entry,
// from bit 0 (read through the accessors below):
//   total   8 bits  the bits to drop for the whole symbol: code and extra bits
//   code    4 bits  the code's own length (lengths and distances)
//   looked  4 bits  distance table: the bits that the byte-wise reader looks
//                   at for this code, where they are more than the code and
//                   its extra bits, else 0; literal/length table: bit 12 is
//                   the literal flag
//   value  16 bits  the literal, length base or distance base
constexpr uint32_t FAST_LIT_BITS = 11;
constexpr uint32_t FAST_DIST_BITS = 8;
constexpr uint32_t FAST_LIT_MASK = (1u << FAST_LIT_BITS) - 1;
constexpr uint32_t FAST_DIST_MASK = (1u << FAST_DIST_BITS) - 1;
constexpr uint32_t FAST_TOTAL_MASK = 0xFF;
constexpr uint32_t FAST_CODE_SHIFT = 8;
constexpr uint32_t FAST_LOOKED_SHIFT = 12;
constexpr uint32_t FAST_NIBBLE_MASK = 0xF;
constexpr uint32_t FAST_LITERAL = 1u << FAST_LOOKED_SHIFT;
constexpr uint32_t FAST_VALUE_SHIFT = 16;
static_assert(LiteralLookupBits <= static_cast<int>(FAST_LIT_BITS) &&
                  DistanceLookupBits <= static_cast<int>(FAST_DIST_BITS) &&
                  FixedLiteralLookupBits <= static_cast<int>(FAST_LIT_BITS) &&
                  FixedDistanceLookupBits <= static_cast<int>(FAST_DIST_BITS),
              "a fast table is never indexed with fewer bits than its first level");
static_assert(MAX_CODE_LENGTH <= FAST_NIBBLE_MASK && MAX_CODE_LENGTH + MAX_DISTANCE_EXTRA <= FAST_TOTAL_MASK,
              "a code's length, and the bits looked at for it, fit a nibble; a symbol's bits fit the total");
uint32_t FastLit[1u << FAST_LIT_BITS];
uint32_t FastDist[1u << FAST_DIST_BITS];

inline uint32_t FastTotalBits(uint32_t f) { return f & FAST_TOTAL_MASK; }
inline uint32_t FastCodeBits(uint32_t f) { return f >> FAST_CODE_SHIFT & FAST_NIBBLE_MASK; }
inline uint32_t FastExtraBits(uint32_t f) { return FastTotalBits(f) - FastCodeBits(f); }
inline uint32_t FastLookedBits(uint32_t f) { return f >> FAST_LOOKED_SHIFT & FAST_NIBBLE_MASK; }
inline bool FastIsLiteral(uint32_t f) { return (f & FAST_LITERAL) != 0; }
inline uint32_t FastValue(uint32_t f) { return f >> FAST_VALUE_SHIFT; }

// The fast entry for a final slot e of a code of len bits, of which the
// byte-wise reader looks at `looked`.
inline uint32_t FastFinal(const HuffEntry* e, uint32_t len, uint32_t looked, bool literals) {
  const uint32_t value = uint32_t{e->value.base} << FAST_VALUE_SHIFT;
  if (e->op == HUFF_OP_SYMBOL) return literals ? value | FAST_LITERAL | len : 0;
  if (e->op == HUFF_OP_END) return 0;
  const uint32_t total = len + HuffExtraBits(e);
  // The bits looked at matter only where they go past the symbol's own.
  const uint32_t past = literals || looked <= total ? 0 : looked << FAST_LOOKED_SHIFT;
  return value | past | len << FAST_CODE_SHIFT | total;
}

// The bits of a fast table's slot index as a bit source for HuffFollow;
// bits past the index's own are zero.
struct IndexBits {
  uint32_t index;
  uint32_t used;

  uint32_t Peek(uint32_t n) const { return (index >> used) & ((uint32_t{1} << n) - 1); }
  void Drop(uint32_t n) { used += n; }
};

// The fast entry for the input bits `index` (fb of them) of a multi-level
// table with lookup bits b. A sub-table may be indexed with bits past the
// fb known ones (taken as zero here): a code that ends within the fb bits
// fills its slots for every value of those bits, so the slot found is its
// own; a longer code is left to the table levels.
uint32_t FastEntry(const HuffEntry* t, uint32_t b, uint32_t index, uint32_t fb, bool literals) {
  IndexBits in = {index, 0};
  uint32_t width = b;
  const HuffEntry* e = HuffFollow(t + in.Peek(b), in, width);
  if (!e || in.used + e->bits > fb) return 0;
  return FastFinal(e, in.used + e->bits, in.used + width, literals);
}

// Fills a fast table of 2^fb slots: the first-level slots once, copied up
// to the whole table, then the slots of longer codes one by one.
void BuildFastTable(const HuffEntry* t, int b, uint32_t* fast, uint32_t fb, bool literals) {
  const uint32_t n = uint32_t{1} << b, size = uint32_t{1} << fb;
  bool links = false;
  for (uint32_t i = 0; i < n; ++i) {
    const HuffEntry* e = t + i;
    if (HuffIsFinal(e)) {
      fast[i] = FastFinal(e, e->bits, static_cast<uint32_t>(b), literals);
    } else {
      fast[i] = FastEntry(t, static_cast<uint32_t>(b), i, fb, literals);
      links = true;
    }
  }
  for (uint32_t k = n; k < size; k <<= 1) __builtin_memcpy(fast + k, fast, k * sizeof *fast);
  if (links)
    for (uint32_t i = 0; i < n; ++i)
      if (HuffIsLink(t + i))
        for (uint32_t j = i + n; j < size; j += n)
          fast[j] = FastEntry(t, static_cast<uint32_t>(b), j, fb, literals);
}

// The bits consumed from the input since inStart.
inline ptrdiff_t BitsConsumed(const uint8_t* inStart, const uint8_t* in, const WordBits& bits) {
  return (in - inStart) * 8 - static_cast<ptrdiff_t>(bits.cnt);
}

// Records a look by the byte-wise reader up to bit `at`.
inline void LookAhead(ptrdiff_t& lookedAt, ptrdiff_t at) {
  if (at > lookedAt) lookedAt = at;
}

// The fast loop: reads whole words straight from the input buffer while
// enough bytes are there and writes straight into the window while a whole
// match fits. It stops at the start of any symbol it does not finish itself
// (end of block, invalid or absent code) and when input or window room runs
// short. On the way out it gives back the whole bytes that the byte-wise
// reader would not have fetched yet, so the careful path resumes exactly
// where that reader would be.
__attribute__((always_inline)) inline void InflateFastBody(const HuffEntry* tl, const HuffEntry* td, int bl,
                                                          int bd, BitReader& br, uint32_t& wpRef) {
  // Entry assumptions (InflateCodes enters only when they hold):
  //  - at least FAST_ENTRY_INPUT bytes are in the input buffer;
  //  - wp < FAST_WINDOW_END;
  //  - br holds at most CAREFUL_MAX_HELD bits, zeros above them, and none
  //    from past the input's end;
  //  - FastLit (and FastDist when td is there) were made from tl and td.
  // What every round of the loop can then count on:
  //  - 32-bit: it starts with FAST_INPUT bytes or more left and refills at
  //    most REFILLS_PER_MATCH times, each reading a word and taking at most
  //    REFILL_MAX_BYTES, so every word read ends inside the input. A refill
  //    leaves REFILL_HELD bits: a length code and its extra bits, a distance
  //    code, a distance's extra bits or a fast lookup, one refill apart.
  //  - 64-bit: it starts with FAST_SYMBOL_BITS held, a whole match, and
  //    refills once, at its end; word reads stop at inWordEnd.
  //  - a match ends before the window's end, and a copy's slack (the bytes
  //    after the match that it overwrites and puts back) stays inside the
  //    window buffer.
  static_assert(CAREFUL_MAX_HELD < WORD_BITS, "a refill shifts by less than a word");
  static_assert(WORD_BITS == 64 || (REFILLS_PER_MATCH - 1) * REFILL_MAX_BYTES + sizeof(BitWord) <= FAST_INPUT,
                "a 32-bit round's word reads stay inside FAST_INPUT bytes");
  static_assert(WORD_BITS == 64 || (REFILL_HELD >= MAX_CODE_LENGTH + MAX_LENGTH_EXTRA &&
                                    REFILL_HELD >= MAX_DISTANCE_EXTRA && REFILL_HELD >= FAST_LIT_BITS),
                "one 32-bit refill covers each step of a symbol");
  static_assert(WORD_BITS < 64 || REFILL_HELD >= FAST_SYMBOL_BITS, "one 64-bit refill covers a whole match");
  static_assert(FAST_WINDOW_END + MAX_MATCH + COPY_SLACK <= INFLATE_WINDOW_ALLOC &&
                    INFLATE_WINDOW_SIZE + sizeof(uint64_t) <= INFLATE_WINDOW_ALLOC,
                "a copy's slack, and an 8-byte read at a source that ends in the window, stay in its buffer");
  const uint8_t* const inStart = InputCursor.readPos;
  const uint8_t* const inEnd = inStart + InputCursor.bytesLeft;
  const uint8_t* const inWordEnd = inEnd - sizeof(BitWord);  // last place for a word read
  const uint8_t* in = inStart;
  WordBits bits = {br.buf, br.cnt};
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
  // Where the symbol being decoded starts: set before every symbol in the
  // loop, the only way to `bail`; set here too so that no path could read
  // them unset.
  // NOLINTBEGIN(clang-analyzer-deadcode.DeadStores)
  const uint8_t* symIn = in;
  WordBits symBits = bits;
  // NOLINTEND(clang-analyzer-deadcode.DeadStores)

  // Every round starts with a full buffer and its fast entry looked up:
  // after a match that is done before its copy, so that the copy's
  // branches do not hold up the next lookup.
  in = bits.RefillBetweenSymbols(in, inWordEnd, inEnd);
  uint32_t f = flit[bits.buf & FAST_LIT_MASK];
  while ((WORD_BITS == 64 ? bits.cnt >= FAST_SYMBOL_BITS : inEnd - in >= static_cast<ptrdiff_t>(FAST_INPUT)) &&
         wp < FAST_WINDOW_END) {
    symIn = in;
    symBits = bits;
    uint32_t n;
    if (FastIsLiteral(f)) {
      // With a 64-bit buffer the run goes on while literals follow and the
      // window has room. The next symbol's entry is looked up first, with
      // the FAST_LIT_BITS or more at hand; the buffer is then filled up
      // again behind it, which adds bits only above those, so the entry
      // stays right and a length that ends the run is decoded from it
      // directly. In the input's last bytes the buffer cannot be filled by
      // words, and the run stops below FAST_LIT_BITS. A symbol that turns
      // out not to be a literal goes back to the top for its bits unless a
      // whole match's are there.
      do {
        bits.Drop(FastTotalBits(f));
        win[wp++] = static_cast<uint8_t>(FastValue(f));
        if (WORD_BITS < 64 || bits.cnt < FAST_LIT_BITS) goto next;
        f = flit[bits.buf & FAST_LIT_MASK];
        if (bits.cnt < FAST_SYMBOL_BITS && in <= inWordEnd) in = bits.Refill(in);
      } while (FastIsLiteral(f) && wp < FAST_WINDOW_END);
      // Nothing of the next symbol is consumed yet. A match must still fit
      // before the window's end.
      if (!f || bits.cnt < FAST_SYMBOL_BITS || wp >= FAST_WINDOW_END) goto next;
      symIn = in;
      symBits = bits;
    }
    // Codes that the fast tables do not hold are rare: the compiler is told
    // so, which keeps the common path straight.
    if (__builtin_expect(f != 0, 1)) {
      n = FastValue(f) + static_cast<uint32_t>(bits.Peek(FastTotalBits(f)) >> FastCodeBits(f));
      bits.Drop(FastTotalBits(f));
    } else {
      // A code the fast table does not hold: through the table levels.
      uint32_t width = static_cast<uint32_t>(bl);
      const HuffEntry* e = HuffFollow(tl + (bits.buf & lmask), bits, width);
      if (!e) goto bail;
      bits.Drop(e->bits);
      if (e->op == HUFF_OP_SYMBOL) {
        win[wp++] = static_cast<uint8_t>(e->value.base);
        goto next;
      }
      if (e->op == HUFF_OP_END) goto bail;
      n = e->value.base + static_cast<uint32_t>(bits.Peek(HuffExtraBits(e)));
      bits.Drop(HuffExtraBits(e));
    }
    if (!td) goto bail;
    {
      if (WORD_BITS < 64) in = bits.Refill(in);
      uint32_t dist;
      const uint32_t g = fdist[bits.buf & FAST_DIST_MASK];
      if (__builtin_expect(g != 0, 1)) {
        if (FastLookedBits(g)) LookAhead(lookedAt, BitsConsumed(inStart, in, bits) + FastLookedBits(g));
        if (WORD_BITS == 64) {
          dist = FastValue(g) + static_cast<uint32_t>(bits.Peek(FastTotalBits(g)) >> FastCodeBits(g));
          bits.Drop(FastTotalBits(g));
        } else {
          bits.Drop(FastCodeBits(g));
          in = bits.Refill(in);
          dist = FastValue(g) + static_cast<uint32_t>(bits.Peek(FastExtraBits(g)));
          bits.Drop(FastExtraBits(g));
        }
      } else {
        uint32_t width = static_cast<uint32_t>(bd);
        const HuffEntry* e = HuffFollow(td + (bits.buf & dmask), bits, width);
        if (!e) goto bail;
        LookAhead(lookedAt, BitsConsumed(inStart, in, bits) + width);
        bits.Drop(e->bits);
        if (WORD_BITS < 64) in = bits.Refill(in);
        dist = e->value.base + static_cast<uint32_t>(bits.Peek(HuffExtraBits(e)));
        bits.Drop(HuffExtraBits(e));
      }

      in = bits.RefillBetweenSymbols(in, inWordEnd, inEnd);
      f = flit[bits.buf & FAST_LIT_MASK];
      // The copy: the match ends before FAST_WINDOW_END + MAX_MATCH, so it
      // may work in whole words and run up to COPY_SLACK bytes past the end.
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
        // those bytes are history that a later match may still read, so they
        // are put back. A source at least a word behind the destination, or
        // ahead of it (behind the window's start), reads no byte that the copy
        // itself has yet to write.
        uint64_t keep[COPY_SLACK / 8];
        __builtin_memcpy(keep, end, COPY_SLACK);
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
          if ((dist >= 16 || dist > wp) && from + n + COPY_SLACK <= INFLATE_WINDOW_ALLOC) {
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
        __builtin_memcpy(end, keep, COPY_SLACK);
      } else {
        const uint8_t* src = win + from;
        while (dst < end) *dst++ = *src++;
      }
      wp += n;
    }
    continue;
  next:
    in = bits.RefillBetweenSymbols(in, inWordEnd, inEnd);
    f = flit[bits.buf & FAST_LIT_MASK];
  }
  goto done;
bail:
  in = symIn;
  bits = symBits;
done:
  {
    // Bytes the byte-wise reader would hold: enough for every bit it has
    // consumed or looked at, and never fewer than it held on entry.
    const ptrdiff_t used = BitsConsumed(inStart, in, bits);
    ptrdiff_t held = used > lookedAt ? used : lookedAt;
    ptrdiff_t bytes = held > 0 ? (held + 7) >> 3 : 0;
    uint32_t cnt = static_cast<uint32_t>(bytes * 8 - used);
    br.buf = static_cast<uint32_t>(bits.buf) & ((uint32_t{1} << cnt) - 1);
    br.cnt = cnt;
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
  bool fastTables = false;  // made on the first entry into the fast loop
  for (;;) {
    // The fast loop's entry assumptions (see InflateFastBody).
    if (InputCursor.bytesLeft >= static_cast<int32_t>(FAST_ENTRY_INPUT) && wp < FAST_WINDOW_END && !br.pastEnd) {
      if (!fastTables) {
        BuildFastTable(tl, bl, FastLit, FAST_LIT_BITS, true);
        if (td) BuildFastTable(td, bd, FastDist, FAST_DIST_BITS, false);
        fastTables = true;
      }
      InflateFast(tl, td, bl, bd, br, wp);
    }

    // One symbol the careful way.
    const HuffEntry* e = br.Decode(tl, bl);
    if (!e || br.Overrun()) return 1;
    if (e->op == HUFF_OP_SYMBOL) {
      wp = PutByte(wp, static_cast<uint8_t>(e->value.base));
      continue;
    }
    if (e->op == HUFF_OP_END) break;
    uint32_t n = e->value.base + br.Field(HuffExtraBits(e));
    if (!td) return 1;  // a length code with no distance code to follow
    e = br.Decode(td, bd);
    if (!e) return 1;
    uint32_t dist = e->value.base + br.Field(HuffExtraBits(e));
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
    uint8_t b = static_cast<uint8_t>(br.Field(8));
    if (br.Overrun()) return 1;
    wp = PutByte(wp, b);
    --len;
  }
  InflateState.windowPos = static_cast<uint16_t>(wp);
  br.Store();
  return 0;
}

namespace {

// The tail of both kinds of Huffman block: builds the literal/length code
// from lengths[0, nl) and the distance code from lengths[nl, nl + nd), with
// first levels of bl and bd bits wished for, and decodes the block's data.
// An incomplete distance code is taken only where incompleteDistances says
// so (the fixed code's 30 symbols of 5 bits); an incomplete literal/length
// code never is.
int InflateHuffmanBlock(const uint16_t* lengths, uint32_t nl, uint32_t nd, int bl, int bd,
                        bool incompleteDistances) {
  HuffEntry *tl, *td;
  int r = BuildHuffmanTable(lengths, nl, 257, LengthBase, LengthExtra, &tl, &bl);
  if (r) {
    if (r == 1) FreeHuffmanTable(tl);
    return r;
  }
  InflateState.blockTables[0] = tl;
  r = BuildHuffmanTable(lengths + nl, nd, 0, DistanceBase, DistanceExtra, &td, &bd);
  if (r > (incompleteDistances ? 1 : 0)) {
    if (r == 1) FreeHuffmanTable(td);
    ReleaseBlockTables();
    return r;
  }
  InflateState.blockTables[1] = td;
  r = InflateCodes(tl, td, bl, bd);
  ReleaseBlockTables();
  return r ? 1 : 0;
}

}  // namespace

int InflateFixed() {
  uint16_t lengths[FIXED_LITERAL_CODES + DISTANCE_CODES];
  uint32_t i = 0;
  for (; i < 144; ++i) lengths[i] = 8;
  for (; i < 256; ++i) lengths[i] = 9;
  for (; i < 280; ++i) lengths[i] = 7;
  for (; i < FIXED_LITERAL_CODES; ++i) lengths[i] = 8;
  for (; i < FIXED_LITERAL_CODES + DISTANCE_CODES; ++i) lengths[i] = 5;
  return InflateHuffmanBlock(lengths, FIXED_LITERAL_CODES, DISTANCE_CODES, FixedLiteralLookupBits,
                             FixedDistanceLookupBits, true);
}

int InflateDynamic() {
  BitReader br;
  br.Load();
  uint32_t nl = br.Field(5) + 257;
  uint32_t nd = br.Field(5) + 1;
  uint32_t nc = br.Field(4) + 4;
  if (nl > DYNAMIC_LITERAL_CODES || nd > DISTANCE_CODES) return 1;
  uint16_t lengths[DYNAMIC_LITERAL_CODES + DISTANCE_CODES];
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
    const HuffEntry* e = tc + br.Peek(static_cast<uint32_t>(bc));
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

  return InflateHuffmanBlock(lengths, nl, nd, LiteralLookupBits, DistanceLookupBits, false);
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
