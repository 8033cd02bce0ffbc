// What the two halves of the inflate decoder share: the careful path
// (inflate.cpp), which decodes every stream on its own, and the fast loop
// (inflate_fast.cpp), which takes the bulk of a block off it with the same
// results. Nothing else includes this header.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "codecs/codec.h"
#include "codecs/huffman.h"
#include "codecs/inflate.h"

// The decoder's state between its routines. An abort raised in the sink or
// the source (a read error in a refill, a failed write, a confirmed cancel)
// leaves the decoder at once, so whatever it still holds is found here.
struct InflateStateRecord {
  uint32_t bitBuffer;  // fetched, not yet consumed; next bit is bit 0
  uint16_t bitCount;   // valid bits in bitBuffer
  uint16_t windowPos;  // next window position to write, 0..32767
  // Bits at the top of bitBuffer that were fetched after the input had
  // ended. Consuming any of them ends the stream with CODEC_BAD_DATA.
  uint16_t pastEnd;
  // The last byte fetched. After the end of the input the byte-wise reader
  // takes it again for every byte it is short (those bits may be looked at,
  // never consumed), so that every mode looks at the same bits.
  uint16_t byteCell;
  // The part of the source's last pull that is not yet fetched.
  const uint8_t* inNext;
  uint32_t inLeft;
  ByteSource* source;
  ByteSink* sink;
  // The Huffman tables of the block being decoded (literal/length,
  // distance, code length), freed by ReleaseBlockTables when an abort left
  // them behind.
  HuffEntry* blockTables[3];
};
extern InflateStateRecord InflateState;

enum : uint32_t {
  WINDOW_MASK = INFLATE_WINDOW_SIZE - 1,
  MAX_MATCH = 258,
  MAX_CODE_LENGTH = 15,
  MAX_LENGTH_EXTRA = 5,
  MAX_DISTANCE_EXTRA = 13,
  // The most bits that one symbol (a length, its distance, their extra
  // bits) consumes or has the byte-wise reader look at.
  FAST_SYMBOL_BITS = MAX_CODE_LENGTH + MAX_LENGTH_EXTRA + MAX_CODE_LENGTH + MAX_DISTANCE_EXTRA,
  // The most bits the byte-wise reader looks at in one go, and the most it
  // holds: it fetches whole bytes until it has the bits it needs.
  PEEK_MAX_BITS = 16,
  CAREFUL_MAX_HELD = PEEK_MAX_BITS + 7,
  // The bytes after a match that a fast copy may overwrite (it puts them
  // back): its last 16-byte step.
  COPY_SLACK = 16,
  // Where the fast loop stops writing: a longest match and its copy's
  // slack stay inside the window buffer.
  FAST_WINDOW_END = INFLATE_WINDOW_ALLOC - MAX_MATCH - COPY_SLACK,
  // The 32-bit fast loop runs while this much input is in the buffer:
  // enough for the refills of one whole symbol.
  FAST_INPUT = 16,
};
static_assert(FAST_WINDOW_END + MAX_MATCH <= INFLATE_WINDOW_SIZE,
              "a match that the fast loop writes ends before the window's end, which it never hands over");

// The first-level sizes of the block tables: dynamic codes, and the fixed
// code's (its shortest literal/length and distance codes; BuildHuffmanTable
// would raise smaller wishes to these).
const int LiteralLookupBits = 9;
const int DistanceLookupBits = 6;
const int FixedLiteralLookupBits = 7;
const int FixedDistanceLookupBits = 5;

// The fast loop's bit buffer: a machine word, 64 or 32 bits. The 32-bit
// form (the i686 product's) can also be asked for on a 64-bit host
// (TARVOK_INFLATE_WORD32), so that its tests and benchmark run there.
#ifdef TARVOK_INFLATE_WORD32
typedef uint32_t BitWord;
#else
typedef size_t BitWord;
#endif
constexpr uint32_t WORD_BITS = sizeof(BitWord) * 8;
// The input the fast loop is entered with at least: a 64-bit buffer also
// runs in the input's last bytes, a 32-bit one needs a whole round's.
constexpr uint32_t FAST_ENTRY_INPUT = WORD_BITS == 64 ? uint32_t{sizeof(BitWord)} : uint32_t{FAST_INPUT};

// The bits that the byte-wise reader holds, as the fast loop takes them
// over and hands them back.
struct HeldBits {
  uint32_t buf;  // next bit is bit 0; zeros above cnt
  uint32_t cnt;
};

// Makes the fast loop's own tables from the block's multi-level tables (td
// may be null: a block without distance codes).
void BuildFastTables(const HuffEntry* tl, int bl, const HuffEntry* td, int bd);

// The fast loop (see its entry assumptions in inflate_fast.cpp): decodes
// from InflateState.inNext while enough input is there and writes into the
// window at wp while a whole match fits, then hands back the bits and the
// input bytes that the byte-wise reader would not have fetched yet.
void InflateFast(const HuffEntry* tl, const HuffEntry* td, int bl, int bd, HeldBits& bits, uint32_t& wp);
