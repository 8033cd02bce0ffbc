#include "codecs/lzma_decoder.h"

#include <stddef.h>

#include "platform/platform.h"

namespace {

// ---- The format's constants

enum : uint32_t {
  // Entry header: version (2 bytes), properties size (2), properties (5).
  HEADER_VERSION_BYTES = 2,
  HEADER_SIZE_FIELD_BYTES = 2,
  PROPERTIES_SIZE = 5,
  HEADER_SIZE = HEADER_VERSION_BYTES + HEADER_SIZE_FIELD_BYTES + PROPERTIES_SIZE,

  // The literal context bits (lc), literal position bits (lp) and position
  // bits (pb), packed as (pb * 5 + lp) * 9 + lc.
  LC_MAX = 8,
  LP_MAX = 4,
  PB_MAX = 4,
  PROPERTY_BYTE_LIMIT = (PB_MAX + 1) * (LP_MAX + 1) * (LC_MAX + 1),

  // Probabilities: 11-bit fixed point, adapted by 1/32 of the distance to
  // the end they move towards. Bits decoded with them never push one
  // outside [ADAPT_MARGIN, PROB_ONE - ADAPT_MARGIN], so a bound is never 0.
  PROB_BITS = 11,
  PROB_ONE = 1u << PROB_BITS,
  PROB_INIT = PROB_ONE / 2,
  MOVE_BITS = 5,
  ADAPT_MARGIN = (1u << MOVE_BITS) - 1,
  PROB_MAX = PROB_ONE - ADAPT_MARGIN,

  // The range coder: the range is kept at 2^24 or more by shifting in one
  // byte when it falls below (one shift always restores it: a bit leaves at
  // least (2^24 >> PROB_BITS) * ADAPT_MARGIN, a direct bit half the range).
  RANGE_TOP = 1u << 24,
  RANGE_INIT_BYTES = 5,

  // The state machine: states below LITERAL_STATES follow a literal.
  STATES = 12,
  LITERAL_STATES = 7,
  STATE_AFTER_MATCH = 7,
  STATE_AFTER_REP = 8,
  STATE_AFTER_SHORT_REP = 9,
  STATE_AFTER_MATCH_IN_MATCHES = 10,
  STATE_AFTER_REP_IN_MATCHES = 11,
  POS_STATES_MAX = 1u << PB_MAX,

  // Lengths: a choice bit, a second choice bit, then a tree of 3, 3 or 8
  // bits; 2 is added to the value.
  MATCH_LEN_MIN = 2,
  LEN_LOW_BITS = 3,
  LEN_MID_BITS = 3,
  LEN_HIGH_BITS = 8,
  LEN_LOW_SYMBOLS = 1u << LEN_LOW_BITS,
  LEN_MID_SYMBOLS = 1u << LEN_MID_BITS,
  LEN_HIGH_SYMBOLS = 1u << LEN_HIGH_BITS,
  LEN_BITS_MAX = 2 + LEN_HIGH_BITS,

  // Distances: a 6-bit slot, chosen by the length (2, 3, 4, 5 or more);
  // slots from 4 on carry (slot / 2 - 1) more bits, the low ones through
  // reverse trees below slot 14 and through direct bits and a 4-bit
  // reverse tree above.
  LEN_TO_POS_STATES = 4,
  POS_SLOT_BITS = 6,
  POS_SLOTS = 1u << POS_SLOT_BITS,
  START_POS_MODEL_INDEX = 4,
  END_POS_MODEL_INDEX = 14,
  FULL_DISTANCES = 1u << (END_POS_MODEL_INDEX / 2),
  ALIGN_BITS = 4,
  DIRECT_BITS_MAX = (POS_SLOTS - 1) / 2 - 1 - ALIGN_BITS,
  // The distance value of the end marker.
  END_MARKER_DISTANCE = 0xFFFFFFFF,

  LITERAL_CODER_SIZE = 0x300,
  LITERAL_MATCH_OFFSET = 0x100,

  // The dictionary that the window gives at least (an encoder's smallest).
  DICTIONARY_MIN = 4096,
};

// ---- Sizes of this decoder

enum : uint32_t {
  // The most bits one symbol decodes, each of which may shift in one input
  // byte: a match's isMatch and isRep bits, its length, slot, direct and
  // align bits.
  SYMBOL_BITS_MAX = 2 + LEN_BITS_MAX + POS_SLOT_BITS + DIRECT_BITS_MAX + ALIGN_BITS,
  // The input that the hot loop wants readable before it starts a symbol:
  // one symbol's bytes and the final normalisation's. The header and the
  // range coder's first bytes fit it too.
  INPUT_RESERVE = 64,
  // The input stage: a tail shorter than INPUT_RESERVE and at most
  // INPUT_RESERVE bytes of the next chunk; after the input's end, the tail
  // and INPUT_RESERVE zero bytes.
  STAGE_SIZE = 2 * INPUT_RESERVE,

  // Matches at least this far back are copied in chunks of this many
  // bytes, the last of which runs up to COPY_CHUNK - 1 bytes past the
  // match's end.
  COPY_CHUNK = 16,
  // Closer matches, at least this far back, are copied a word at a time.
  COPY_WORD = 8,
  // Windows are a multiple of this: positions in the window then have the
  // low bits of positions in the output, which the literal and position
  // states use.
  WINDOW_ALIGN = 1u << (LP_MAX > PB_MAX ? LP_MAX : PB_MAX),
  // A window that wraps is this much longer than the distances it serves:
  // the bytes just after the write position are then further back than
  // any match may reach, and a chunked copy may overwrite them.
  WINDOW_MARGIN = COPY_CHUNK,
  // Bytes allocated after the window: what a chunked copy at its end
  // reads and writes past it, and where the one symbol decoded after the
  // last byte of a known size lands when it is not the end marker.
  WINDOW_SLACK = COPY_CHUNK,
  // The smallest window allocated: entries up to this size share the
  // first allocation.
  WINDOW_ALLOC_MIN = LZMA_PUSH_STEP + WINDOW_SLACK,
};

static_assert(SYMBOL_BITS_MAX + 1 <= INPUT_RESERVE && HEADER_SIZE + RANGE_INIT_BYTES <= INPUT_RESERVE,
              "a symbol, the final normalisation, or the header and the range coder's start, fit the reserve");
static_assert(DICTIONARY_MIN % WINDOW_ALIGN == 0 && LZMA_PUSH_STEP % WINDOW_ALIGN == 0 &&
                  LZMA_WINDOW_MAX % WINDOW_ALIGN == 0,
              "window sizes stay multiples of WINDOW_ALIGN");
static_assert(uint64_t{LZMA_WINDOW_MAX} + LZMA_PUSH_STEP + WINDOW_SLACK <= 0xFFFFFFFFu,
              "window positions, push limits and the slack fit 32 bits");
static_assert(COPY_WORD < COPY_CHUNK && WINDOW_MARGIN >= COPY_CHUNK - 1 && WINDOW_SLACK >= COPY_CHUNK &&
                  WINDOW_MARGIN % WINDOW_ALIGN == 0,
              "a chunked copy's overrun stays in the margin and in the allocation; the margin keeps the alignment");

// The probabilities of a length coder. Trees are indexed from 1.
struct LengthModel {
  uint16_t choice;
  uint16_t choice2;
  uint16_t low[POS_STATES_MAX][LEN_LOW_SYMBOLS];
  uint16_t mid[POS_STATES_MAX][LEN_MID_SYMBOLS];
  uint16_t high[LEN_HIGH_SYMBOLS];
};

// Every probability but the literals', which follow it in the same
// allocation (LITERAL_CODER_SIZE for each of the 2^(lc + lp) literal
// states). Only 16-bit fields, so the whole allocation is one array of
// them for its initialisation.
struct Model {
  uint16_t isMatch[STATES][POS_STATES_MAX];
  uint16_t isRep[STATES];
  uint16_t isRepG0[STATES];
  uint16_t isRepG1[STATES];
  uint16_t isRepG2[STATES];
  uint16_t isRep0Long[STATES][POS_STATES_MAX];
  uint16_t posSlot[LEN_TO_POS_STATES][POS_SLOTS];
  // The reverse trees of slots 4..13, back to back: slot s's tree starts
  // at (its distance base - s), indexed from 1 (entry 0 unused).
  uint16_t posSpecial[1 + FULL_DISTANCES - END_POS_MODEL_INDEX];
  uint16_t align[1u << ALIGN_BITS];
  LengthModel matchLength;
  LengthModel repLength;
};
static_assert(sizeof(Model) % sizeof(uint16_t) == 0 && alignof(Model) == alignof(uint16_t),
              "the model is an array of probabilities");
constexpr uint32_t MODEL_PROBS = sizeof(Model) / sizeof(uint16_t);

// The allocations kept from one entry to the next.
struct LzmaMemoryRecord {
  uint8_t* window;
  uint32_t windowBytes;  // allocated
  uint16_t* probs;
  uint32_t probCount;  // allocated
};
LzmaMemoryRecord LzmaMemory;

// ---- The range decoder, on the hot loop's locals

#define LZMA_INLINE inline __attribute__((always_inline))

// The hot loop is compiled for speed where the rest is compiled for size:
// with the stub's -Oz it decodes about 40% slower (measured on the x86_64
// host with the stub's flags: text 202 -> 128 MB/s, shared libraries 80 ->
// 45 MB/s; -Os no better, -O1 8-13% slower); optimised at -O2 it runs as
// fast as in the -O2 build, for 248 bytes more code on i686. The function
// stays out of line (a caller of other options would not take it in), and
// its helpers are inlined into it whatever the options.
#if defined(__OPTIMIZE_SIZE__) && !defined(__clang__)
#define LZMA_HOT __attribute__((noinline, optimize("O2")))
#else
#define LZMA_HOT
#endif

LZMA_INLINE void Normalize(uint32_t& range, uint32_t& code, const uint8_t*& in) {
  if (range < RANGE_TOP) {
    range <<= 8;
    code = (code << 8) | *in++;
  }
}

// Decodes a bit with a branch: for the bits that choose the way on.
LZMA_INLINE uint32_t DecodeBit(uint32_t& range, uint32_t& code, const uint8_t*& in, uint16_t* p) {
  Normalize(range, code, in);
  const uint32_t prob = *p;
  const uint32_t bound = (range >> PROB_BITS) * prob;
  if (code < bound) {
    range = bound;
    *p = static_cast<uint16_t>(prob + ((PROB_ONE - prob) >> MOVE_BITS));
    return 0;
  }
  range -= bound;
  code -= bound;
  *p = static_cast<uint16_t>(prob - (prob >> MOVE_BITS));
  return 1;
}

// Decodes a bit without a branch (the bits of trees, which a predictor
// cannot guess), with its probability `prob` already loaded from *p:
// returns all ones for a 1, 0 for a 0. The adaptation after a 0,
// prob + ((PROB_ONE - prob) >> 5), is written as prob minus the arithmetic
// shift of (prob - PROB_MAX): the same for every prob up to PROB_MAX, and
// one formula with the 1's (prob - (prob >> 5)).
LZMA_INLINE uint32_t DecodeBitMask(uint32_t& range, uint32_t& code, const uint8_t*& in, uint16_t* p, uint32_t prob) {
  Normalize(range, code, in);
  const uint32_t bound = (range >> PROB_BITS) * prob;
  const bool isOne = code >= bound;
  const uint32_t one = 0u - static_cast<uint32_t>(isOne);
  range = isOne ? range - bound : bound;
  code -= bound & one;
  *p = static_cast<uint16_t>(prob - static_cast<uint32_t>(static_cast<int32_t>(prob - (PROB_MAX & ~one)) >> MOVE_BITS));
  return one;
}

// x where mask is all ones, else y.
LZMA_INLINE uint32_t Pick(uint32_t mask, uint32_t x, uint32_t y) { return (x & mask) | (y & ~mask); }

// A tree of `bits` bits, most significant first; returns 0 .. 2^bits - 1.
// Both probabilities of the next level are loaded while a bit decodes, so
// that their load is off the chain from one bit to the next (the last
// level has none).
LZMA_INLINE uint32_t DecodeTree(uint32_t& range, uint32_t& code, const uint8_t*& in, uint16_t* probs, uint32_t bits) {
  uint32_t m = 1, prob = probs[1];
  for (uint32_t i = 1; i < bits; ++i) {
    const uint32_t p0 = probs[2 * m], p1 = probs[2 * m + 1];
    const uint32_t one = DecodeBitMask(range, code, in, probs + m, prob);
    m = (m << 1) - one;
    prob = Pick(one, p1, p0);
  }
  m = (m << 1) - DecodeBitMask(range, code, in, probs + m, prob);
  return m - (1u << bits);
}

// A tree of `bits` bits, least significant first.
LZMA_INLINE uint32_t DecodeReverseTree(uint32_t& range, uint32_t& code, const uint8_t*& in, uint16_t* probs,
                                       uint32_t bits) {
  uint32_t m = 1, value = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t bit = DecodeBitMask(range, code, in, probs + m, probs[m]) & 1;
    m = (m << 1) + bit;
    value |= bit << i;
  }
  return value;
}

// Bits of equal probability, most significant first: the range is halved
// and the code compared with it, the comparison taken from the sign of the
// difference (the code stays below the range, so the difference fits 31
// bits either way).
LZMA_INLINE uint32_t DecodeDirect(uint32_t& range, uint32_t& code, const uint8_t*& in, uint32_t count) {
  uint32_t value = 0;
  do {
    Normalize(range, code, in);
    range >>= 1;
    code -= range;
    const uint32_t below = 0u - (code >> 31);
    code += range & below;
    value = (value << 1) + below + 1;
  } while (--count);
  return value;
}

// A length minus MATCH_LEN_MIN. The three trees (and, in DecodeDistance,
// the two reverse trees) share one inlined decoder: 576 (192) bytes less
// code on i686, no change in speed that the benchmark could tell.
LZMA_INLINE uint32_t DecodeLength(uint32_t& range, uint32_t& code, const uint8_t*& in, LengthModel* m,
                                  uint32_t posState) {
  uint16_t* tree = m->low[posState];
  uint32_t bits = LEN_LOW_BITS, base = 0;
  if (DecodeBit(range, code, in, &m->choice)) {
    tree = m->mid[posState];
    base = LEN_LOW_SYMBOLS;
    if (DecodeBit(range, code, in, &m->choice2)) {
      tree = m->high;
      bits = LEN_HIGH_BITS;
      base = LEN_LOW_SYMBOLS + LEN_MID_SYMBOLS;
    }
  }
  return base + DecodeTree(range, code, in, tree, bits);
}

// The distance of a simple match (0 for the byte just before), given its
// length minus MATCH_LEN_MIN.
LZMA_INLINE uint32_t DecodeDistance(uint32_t& range, uint32_t& code, const uint8_t*& in, Model* model, uint32_t len) {
  const uint32_t lenState = len < LEN_TO_POS_STATES - 1 ? len : LEN_TO_POS_STATES - 1;
  const uint32_t slot = DecodeTree(range, code, in, model->posSlot[lenState], POS_SLOT_BITS);
  if (slot < START_POS_MODEL_INDEX) return slot;
  const uint32_t extra = (slot >> 1) - 1;
  uint32_t dist = (2 | (slot & 1)) << extra;
  uint16_t* tree;
  uint32_t bits;
  if (slot < END_POS_MODEL_INDEX) {
    tree = model->posSpecial + (dist - slot);
    bits = extra;
  } else {
    dist += DecodeDirect(range, code, in, extra - ALIGN_BITS) << ALIGN_BITS;
    tree = model->align;
    bits = ALIGN_BITS;
  }
  return dist + DecodeReverseTree(range, code, in, tree, bits);
}

// ---- The hot loop

// The state of a stream between runs of the hot loop.
struct Stream {
  uint32_t range;
  uint32_t code;
  uint32_t state;  // 0 .. STATES - 1
  uint32_t rep0, rep1, rep2, rep3;
  uint32_t pos;       // the window position of the next byte
  uint32_t prevByte;  // the last byte decoded (0 before the first)
  // 0 until the window first wraps: until then a match reaches back no
  // further than the first byte.
  uint32_t wrapped;
  uint32_t pendingLen;  // bytes of a match still to copy
};

// What the stream's properties set up.
struct Setup {
  Model* model;
  uint16_t* literals;
  uint8_t* window;
  uint32_t windowSize;
  // The longest distance served once the window has wrapped: the window
  // less its margin.
  uint32_t reach;
  uint32_t lc;
  uint32_t lpMask;
  uint32_t pbMask;
};

enum RunStop : int {
  RUN_PAUSED,       // at the limit, or short of input for a whole symbol
  RUN_END_MARKER,   // the end marker was decoded
  RUN_BAD_DISTANCE  // a match reaching outside the history
};

const uint8_t NextStateAfterLiteral[STATES] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

// Decodes symbols into the window from position s.pos up to `limit`
// (above s.pos, at most windowSize), first finishing a match that an
// earlier run left pending, while at least INPUT_RESERVE bytes are readable
// at `in` (`in` <= inSafe).
//
// Entry assumptions, from which every access below is in bounds:
// - a symbol reads at most SYMBOL_BITS_MAX input bytes, INPUT_RESERVE are
//   readable at every position up to inSafe;
// - a window position below limit is inside the allocation; a match copy
//   is cut at limit and its rest kept in s.pendingLen; a chunked copy
//   reads and writes up to COPY_CHUNK - 1 bytes past its source and
//   destination, which WINDOW_SLACK keeps inside the allocation, and
//   overwrites nothing that a match can reach (WINDOW_MARGIN);
// - rep0 is a distance into the history whenever state >= LITERAL_STATES
//   (every match is checked before it is copied, and the history only
//   grows), so the matched literal's byte is there;
// - literal and position states are below 2^(lc + lp) and POS_STATES_MAX.
LZMA_HOT RunStop DecodeSymbols(Stream& s, const Setup& d, const uint8_t*& inRef, const uint8_t* inSafe,
                               uint32_t limit) {
  uint32_t range = s.range, code = s.code;
  const uint8_t* in = inRef;
  uint32_t state = s.state;
  uint32_t rep0 = s.rep0;
  uint32_t pos = s.pos;
  uint32_t prevByte = s.prevByte;
  // Copies of the setup: the window's byte stores could alias it.
  uint8_t* const window = d.window;
  Model* const model = d.model;
  uint16_t* const literals = d.literals;
  const uint32_t windowSize = d.windowSize, reach = d.reach, lc = d.lc, lpMask = d.lpMask, pbMask = d.pbMask;
  RunStop stop = RUN_PAUSED;
  uint32_t len = s.pendingLen;
  s.pendingLen = 0;
  if (len) goto copy;

  while (pos < limit && in <= inSafe) {
    {
      const uint32_t posState = pos & pbMask;
      if (!DecodeBit(range, code, in, &model->isMatch[state][posState])) {
        uint16_t* probs = literals + LITERAL_CODER_SIZE * (((pos & lpMask) << lc) + (prevByte >> (8 - lc)));
        uint32_t sym;
        if (state < LITERAL_STATES) {
          sym = DecodeTree(range, code, in, probs, 8);
        } else {
          // A literal right after a match is coded against the byte the
          // match would have continued with: while its bits agree with
          // those decoded, they pick the probabilities at offset 0x100 or
          // 0x200 (the match byte's bit), from the first disagreement on
          // the plain ones (`offs` drops to 0). The match byte is kept
          // shifted so that its next bit sits at 0x100. As in DecodeTree,
          // the next level's two candidates are loaded while a bit decodes.
          uint32_t matchByte = window[pos > rep0 ? pos - rep0 - 1 : pos - rep0 - 1 + windowSize] << 1;
          uint32_t offs = LITERAL_MATCH_OFFSET;
          uint32_t matchBit = matchByte & offs;
          uint32_t at = offs + matchBit + 1;
          uint32_t prob = probs[at];
          sym = 1;
          for (int i = 1; i < 8; ++i) {
            matchByte <<= 1;
            const uint32_t offs0 = offs & ~matchBit, offs1 = offs & matchBit;
            const uint32_t at0 = offs0 + (matchByte & offs0) + 2 * sym;
            const uint32_t at1 = offs1 + (matchByte & offs1) + 2 * sym + 1;
            const uint32_t p0 = probs[at0], p1 = probs[at1];
            const uint32_t one = DecodeBitMask(range, code, in, probs + at, prob);
            sym = (sym << 1) - one;
            offs = Pick(one, offs1, offs0);
            matchBit = matchByte & offs;
            at = Pick(one, at1, at0);
            prob = Pick(one, p1, p0);
          }
          sym = (sym << 1) - DecodeBitMask(range, code, in, probs + at, prob);
          sym -= 0x100;
        }
        prevByte = sym;
        window[pos++] = static_cast<uint8_t>(prevByte);
        state = NextStateAfterLiteral[state];
        continue;
      }

      LengthModel* lengths;
      bool simpleMatch = !DecodeBit(range, code, in, &model->isRep[state]);
      if (simpleMatch) {
        lengths = &model->matchLength;
        state = state < LITERAL_STATES ? STATE_AFTER_MATCH : STATE_AFTER_MATCH_IN_MATCHES;
      } else {
        lengths = &model->repLength;
        if (!DecodeBit(range, code, in, &model->isRepG0[state])) {
          if (!DecodeBit(range, code, in, &model->isRep0Long[state][posState])) {
            // One byte from rep0.
            state = state < LITERAL_STATES ? STATE_AFTER_SHORT_REP : STATE_AFTER_REP_IN_MATCHES;
            if (rep0 >= reach || (rep0 >= pos && !s.wrapped)) {
              stop = RUN_BAD_DISTANCE;
              break;
            }
            prevByte = window[pos > rep0 ? pos - rep0 - 1 : pos - rep0 - 1 + windowSize];
            window[pos++] = static_cast<uint8_t>(prevByte);
            continue;
          }
        } else {
          uint32_t dist;
          if (!DecodeBit(range, code, in, &model->isRepG1[state])) {
            dist = s.rep1;
          } else {
            if (!DecodeBit(range, code, in, &model->isRepG2[state])) {
              dist = s.rep2;
            } else {
              dist = s.rep3;
              s.rep3 = s.rep2;
            }
            s.rep2 = s.rep1;
          }
          s.rep1 = rep0;
          rep0 = dist;
        }
        state = state < LITERAL_STATES ? STATE_AFTER_REP : STATE_AFTER_REP_IN_MATCHES;
      }
      len = DecodeLength(range, code, in, lengths, posState);
      if (simpleMatch) {
        const uint32_t dist = DecodeDistance(range, code, in, model, len);
        if (dist == END_MARKER_DISTANCE) {
          stop = RUN_END_MARKER;
          break;
        }
        s.rep3 = s.rep2;
        s.rep2 = s.rep1;
        s.rep1 = rep0;
        rep0 = dist;
      }
      len += MATCH_LEN_MIN;
      if (rep0 >= reach || (rep0 >= pos && !s.wrapped)) {
        stop = RUN_BAD_DISTANCE;
        break;
      }
    }
  copy : {
    // len bytes from rep0 + 1 back, cut at limit (at least 1 byte).
    const uint32_t room = limit - pos;
    const uint32_t n = len < room ? len : room;
    s.pendingLen = len - n;
    uint32_t from = pos > rep0 ? pos - rep0 - 1 : pos - rep0 - 1 + windowSize;
    uint8_t* to = window + pos;
    uint8_t* const end = to + n;
    pos += n;
    if (rep0 == 0) {
      // A run of the last byte.
      __builtin_memset(to, static_cast<int>(prevByte), n);
    } else if (from + n <= windowSize && (from > pos - n || rep0 + 1 >= COPY_CHUNK)) {
      // The source does not wrap, and is ahead of the destination or at
      // least a chunk behind it: no chunk reads a byte that the copy has
      // yet to write. The last chunk's overrun lands in the margin (or
      // ahead of anything written yet) and in the slack.
      const uint8_t* src = window + from;
      do {
        uint64_t chunk[COPY_CHUNK / 8];
        __builtin_memcpy(chunk, src, COPY_CHUNK);
        __builtin_memcpy(to, chunk, COPY_CHUNK);
        to += COPY_CHUNK;
        src += COPY_CHUNK;
      } while (to < end);
    } else if (from + n <= windowSize) {
      // Closer than a chunk: the copy repeats the bytes it has just
      // written, a word at a time where the source is a word behind.
      const uint8_t* src = window + from;
      if (rep0 + 1 >= COPY_WORD) {
        do {
          uint64_t word;
          __builtin_memcpy(&word, src, COPY_WORD);
          __builtin_memcpy(to, &word, COPY_WORD);
          to += COPY_WORD;
          src += COPY_WORD;
        } while (to < end);
      } else {
        do *to++ = *src++;
        while (to < end);
      }
    } else {
      // The source runs over the window's end.
      do {
        *to++ = window[from];
        if (++from == windowSize) from = 0;
      } while (to < end);
    }
    prevByte = window[pos - 1];
  }
  }

  s.range = range;
  s.code = code;
  inRef = in;
  s.state = state;
  s.rep0 = rep0;
  s.pos = pos;
  s.prevByte = prevByte;
  return stop;
}

// ---- Input

// The input as the hot loop reads it: straight from a pulled chunk while
// INPUT_RESERVE of its bytes are ahead, else from the stage, which holds
// the chunk's last bytes followed by the start of the next. Once the
// stage's copy of the next chunk is reached, reading goes back to that
// chunk itself.
struct Input {
  ByteSource* source;
  const uint8_t* end;   // one past the last byte of the input readable at the read position
  const uint8_t* safe;  // the last read position with INPUT_RESERVE bytes readable (ended: end)
  // The chunk whose first bytes the stage holds from stage[join] on, when
  // it has more; else null.
  const uint8_t* chunk;
  const uint8_t* chunkEnd;
  uint32_t join;
  bool ended;  // the source has said that the input ends
  uint8_t stage[STAGE_SIZE];

  // Called with in > safe (or at the start): returns the read position,
  // now at most safe unless the input has ended. After the end, the stage
  // holds the last bytes followed by INPUT_RESERVE zero bytes, and safe is
  // their end: a read position past `end` means the stream needed more
  // input than there was.
  const uint8_t* Refill(const uint8_t* in);
};

const uint8_t* Input::Refill(const uint8_t* in) {
  // While a chunk waits, safe is stage + join: a call comes once the read
  // position has passed into the stage's copy of the chunk.
  if (chunk && in >= stage + join) {
    in = chunk + (in - (stage + join));
    end = chunkEnd;
    chunk = nullptr;
    if (end - in >= static_cast<ptrdiff_t>(INPUT_RESERVE)) {
      safe = end - INPUT_RESERVE;
      return in;
    }
  }
  if (ended) return in;
  // Fewer than INPUT_RESERVE bytes left: they go to the stage's start.
  uint32_t held = static_cast<uint32_t>(end - in);
  if (held) __builtin_memmove(stage, in, held);
  chunk = nullptr;
  while (held < INPUT_RESERVE) {
    const uint8_t* data;
    const uint32_t count = source->pull(source, &data);
    if (!count) {
      ended = true;
      __builtin_memset(stage + held, 0, INPUT_RESERVE);
      end = safe = stage + held;
      return stage;
    }
    if (!held && count >= INPUT_RESERVE) {
      end = data + count;
      safe = end - INPUT_RESERVE;
      return data;
    }
    const uint32_t take = count < INPUT_RESERVE ? count : INPUT_RESERVE;
    __builtin_memcpy(stage + held, data, take);
    if (take < count) {
      chunk = data;
      chunkEnd = data + count;
      join = held;
    }
    held += take;
  }
  end = stage + held;
  safe = end - INPUT_RESERVE;
  return stage;
}

// ---- Memory

// Makes the window at least `bytes` long and the probability array at
// least `count` entries, keeping what is big enough.
bool Reserve(uint32_t bytes, uint32_t count) {
  LzmaMemoryRecord& m = LzmaMemory;
  if (m.windowBytes < bytes) {
    MemFree(m.window);
    if (bytes < WINDOW_ALLOC_MIN) bytes = WINDOW_ALLOC_MIN;
    m.window = static_cast<uint8_t*>(MemAlloc(bytes));
    m.windowBytes = m.window ? bytes : 0;
    if (!m.window) return false;
  }
  if (m.probCount < count) {
    MemFree(m.probs);
    m.probs = static_cast<uint16_t*>(MemAlloc(size_t{count} * sizeof(uint16_t)));
    m.probCount = m.probs ? count : 0;
    if (!m.probs) return false;
  }
  return true;
}

inline uint32_t Read16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
inline uint32_t Read32(const uint8_t* p) { return Read16(p) | Read16(p + 2) << 16; }
inline uint32_t Read32BigEndian(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

CodecResult LzmaDecodeZip(ByteSource* source, ByteSink* sink, uint64_t outputSize, int endMarker) {
  Input input;
  input.source = source;
  input.end = nullptr;
  input.chunk = nullptr;
  input.ended = false;
  const uint8_t* in = input.Refill(nullptr);

  // The header.
  if (input.end - in < static_cast<ptrdiff_t>(HEADER_SIZE)) return CODEC_BAD_DATA;
  if (Read16(in + HEADER_VERSION_BYTES) != PROPERTIES_SIZE) return CODEC_UNSUPPORTED;
  const uint8_t* props = in + HEADER_VERSION_BYTES + HEADER_SIZE_FIELD_BYTES;
  uint32_t packed = props[0];
  if (packed >= PROPERTY_BYTE_LIMIT) return CODEC_BAD_DATA;
  Setup d;
  d.lc = packed % (LC_MAX + 1);
  packed /= LC_MAX + 1;
  const uint32_t lp = packed % (LP_MAX + 1);
  const uint32_t pb = packed / (LP_MAX + 1);
  d.lpMask = (1u << lp) - 1;
  d.pbMask = (1u << pb) - 1;
  uint32_t dictionary = Read32(props + 1);
  in += HEADER_SIZE;

  // The range coder's first bytes: a 0 that the encoder's carry logic
  // starts with, then the code, which is below the full range.
  if (input.end - in < static_cast<ptrdiff_t>(RANGE_INIT_BYTES) || in[0] != 0) return CODEC_BAD_DATA;
  Stream s = {};
  s.range = 0xFFFFFFFF;
  s.code = Read32BigEndian(in + 1);
  if (s.code == s.range) return CODEC_BAD_DATA;
  in += RANGE_INIT_BYTES;

  // The window: the dictionary and its margin, or the whole output when
  // that is smaller (it never wraps then).
  const bool sized = outputSize != LZMA_SIZE_UNKNOWN;
  if (!sized) endMarker = 1;
  if (dictionary < DICTIONARY_MIN) dictionary = DICTIONARY_MIN;
  const uint64_t reach = (uint64_t{dictionary} + WINDOW_ALIGN - 1) & ~uint64_t{WINDOW_ALIGN - 1};
  uint64_t windowSize = reach + WINDOW_MARGIN;
  if (outputSize < reach) windowSize = (outputSize + WINDOW_ALIGN - 1) & ~uint64_t{WINDOW_ALIGN - 1};
  if (windowSize < DICTIONARY_MIN) windowSize = DICTIONARY_MIN;
  if (windowSize > LZMA_WINDOW_MAX) return CODEC_NO_MEMORY;
  d.windowSize = static_cast<uint32_t>(windowSize);
  d.reach = static_cast<uint32_t>(reach < windowSize ? reach : windowSize);
  const uint32_t literalProbs = LITERAL_CODER_SIZE << (d.lc + lp);
  const uint32_t probCount = MODEL_PROBS + literalProbs;
  if (!Reserve(d.windowSize + WINDOW_SLACK, probCount)) return CODEC_NO_MEMORY;
  d.window = LzmaMemory.window;
  d.model = reinterpret_cast<Model*>(LzmaMemory.probs);
  d.literals = LzmaMemory.probs + MODEL_PROBS;
  for (uint32_t i = 0; i < probCount; ++i) LzmaMemory.probs[i] = PROB_INIT;

  uint64_t base = 0;        // output before window position 0
  uint32_t pushed = 0;      // window position of the first byte not pushed
  bool lastSymbol = false;  // after the known size: one more symbol, which must be the end marker
  RunStop stop = RUN_PAUSED;
  for (;;) {
    // A read position past the input's end: the last symbol was decoded
    // from the zeros after it, and its output is not pushed.
    if (in > input.end) return CODEC_BAD_DATA;
    if (stop == RUN_BAD_DISTANCE) return CODEC_BAD_DATA;
    const uint64_t total = base + s.pos;
    if (total > outputSize) return CODEC_BAD_DATA;
    if (s.pos == d.windowSize || s.pos - pushed >= LZMA_PUSH_STEP) {
      sink->push(sink, d.window + pushed, s.pos - pushed);
      pushed = s.pos;
      if (s.pos == d.windowSize) {
        base += d.windowSize;
        s.pos = pushed = 0;
        s.wrapped = 1;
      }
    }
    if (in > input.safe) {
      in = input.Refill(in);
      if (in > input.end) return CODEC_BAD_DATA;
    }

    bool finished = false;
    if (stop == RUN_END_MARKER) {
      if (sized && total != outputSize) return CODEC_BAD_DATA;
      finished = true;
    } else if (total == outputSize && !s.pendingLen) {
      if (!endMarker && !lastSymbol) {
        Normalize(s.range, s.code, in);
        if (s.code == 0) finished = true;
      }
      lastSymbol = true;
    } else if (total == outputSize) {
      return CODEC_BAD_DATA;  // a match runs past the known size
    }
    if (finished) {
      Normalize(s.range, s.code, in);
      if (in > input.end || s.code != 0) return CODEC_BAD_DATA;
      if (s.pos != pushed) sink->push(sink, d.window + pushed, s.pos - pushed);
      return CODEC_OK;
    }

    uint32_t limit;
    if (lastSymbol) {
      limit = s.pos + 1;
    } else {
      limit = pushed + LZMA_PUSH_STEP;
      if (limit > d.windowSize) limit = d.windowSize;
      if (outputSize - total < limit - s.pos) limit = s.pos + static_cast<uint32_t>(outputSize - total);
    }
    stop = DecodeSymbols(s, d, in, input.safe, limit);
  }
}

void LzmaRelease() {
  MemFree(LzmaMemory.window);
  MemFree(LzmaMemory.probs);
  LzmaMemory = LzmaMemoryRecord{};
}
