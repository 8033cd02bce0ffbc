// The fast loop of the inflate decoder, its tables and its processor
// variants. The careful path (inflate.cpp) decodes every stream on its own
// (the tests make it do so with refills too small for the fast loop); the
// fast loop only takes the bulk of a block off it, with the same results.
#include "codecs/inflate_fast.h"

#if defined(__x86_64__) && !defined(TARVOK_INFLATE_WORD32) && !defined(TARVOK_INFLATE_NO_BMI2)
#include <cpuid.h>
#endif

namespace {

// What a refill leaves in the buffer at least, and the most whole bytes it
// takes.
constexpr uint32_t REFILL_HELD = WORD_BITS - 8;
constexpr uint32_t REFILL_MAX_BYTES = (WORD_BITS - 1) / 8;
// The refills of a 32-bit round that decodes a match: before its distance
// code, before the distance's extra bits, after the match.
constexpr uint32_t REFILLS_PER_MATCH = 3;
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
        for (uint32_t j = i + n; j < size; j += n) fast[j] = FastEntry(t, static_cast<uint32_t>(b), j, fb, literals);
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
__attribute__((always_inline)) inline void InflateFastBody(const HuffEntry* tl, const HuffEntry* td, int bl, int bd,
                                                           HeldBits& br, uint32_t& wpRef) {
  // Entry assumptions (InflateCodes enters only when they hold):
  //  - at least FAST_ENTRY_INPUT bytes of the source's last pull are not yet
  //    fetched (InflateState.inNext, inLeft: the input buffer below);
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
  const uint8_t* const inStart = InflateState.inNext;
  const uint8_t* const inEnd = inStart + InflateState.inLeft;
  const uint8_t* const inWordEnd = inEnd - sizeof(BitWord);  // last place for a word read
  const uint8_t* in = inStart;
  WordBits bits = {br.buf, br.cnt};
  uint32_t wp = wpRef;
  uint8_t* const win = InflateWindow;
  const BitWord lmask = LowBits(static_cast<uint32_t>(bl)), dmask = LowBits(static_cast<uint32_t>(bd));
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
done : {
  // Bytes the byte-wise reader would hold: enough for every bit it has
  // consumed or looked at, and never fewer than it held on entry.
  const ptrdiff_t used = BitsConsumed(inStart, in, bits);
  ptrdiff_t held = used > lookedAt ? used : lookedAt;
  ptrdiff_t bytes = held > 0 ? (held + 7) >> 3 : 0;
  uint32_t cnt = static_cast<uint32_t>(bytes * 8 - used);
  br.buf = static_cast<uint32_t>(bits.buf) & ((uint32_t{1} << cnt) - 1);
  br.cnt = cnt;
  if (bytes) InflateState.byteCell = inStart[bytes - 1];
  InflateState.inNext = inStart + bytes;
  InflateState.inLeft = static_cast<uint32_t>(inEnd - (inStart + bytes));
  wpRef = wp;
}
}

// The fast loop as built for any processor of the target.
void InflateFastPlain(const HuffEntry* tl, const HuffEntry* td, int bl, int bd, HeldBits& br, uint32_t& wp) {
  InflateFastBody(tl, td, bl, bd, br, wp);
}

#if defined(__x86_64__) && !defined(TARVOK_INFLATE_WORD32) && !defined(TARVOK_INFLATE_NO_BMI2)
// The same loop for processors with BMI2, chosen at run time: its shifts
// by a variable count and its masks of the low bits (shrx, bzhi) take one
// instruction each and leave the flags alone, which shortens the chain of
// lookups that every symbol waits on. TARVOK_INFLATE_NO_BMI2 leaves it out,
// so that a test build runs the plain loop on any processor.
__attribute__((target("bmi2"))) void InflateFastBmi2(const HuffEntry* tl, const HuffEntry* td, int bl, int bd,
                                                     HeldBits& br, uint32_t& wp) {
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

}  // namespace

void InflateFast(const HuffEntry* tl, const HuffEntry* td, int bl, int bd, HeldBits& bits, uint32_t& wp) {
  if (HasBmi2())
    InflateFastBmi2(tl, td, bl, bd, bits, wp);
  else
    InflateFastPlain(tl, td, bl, bd, bits, wp);
}
#else
}  // namespace

void InflateFast(const HuffEntry* tl, const HuffEntry* td, int bl, int bd, HeldBits& bits, uint32_t& wp) {
  InflateFastPlain(tl, td, bl, bd, bits, wp);
}
#endif

void BuildFastTables(const HuffEntry* tl, int bl, const HuffEntry* td, int bd) {
  BuildFastTable(tl, bl, FastLit, FAST_LIT_BITS, true);
  if (td) BuildFastTable(td, bd, FastDist, FAST_DIST_BITS, false);
}
