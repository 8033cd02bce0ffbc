// Multi-level Huffman decoding tables for inflate. A table of 2^j slots is one
// zero-filled allocation of 2^j + 1 entries: the first is a link entry whose
// value points to slot 0 of the next table of the same build (or is null),
// and slot 0 follows it. Every table of one build is on that chain.
#pragma once
#include <stdint.h>

struct HuffEntry {
  uint8_t op;    // 0..13 extra bits, 15 end of block, 16 symbol, 17..31 link, 99 invalid
  uint8_t bits;  // input bits this slot consumes at its own level
  union {
    uint16_t base;    // base value / symbol (op <= 16 or op 99)
    HuffEntry* next;  // slot 0 of the sub-table (op 17..31)
  } value;
};

enum : uint8_t {
  HUFF_OP_END = 15,
  HUFF_OP_SYMBOL = 16,
  HUFF_OP_INVALID = 99,
};

// The meaning of an entry's op, by name.
// A final slot: a literal, the end of block, or a base with op extra bits.
inline bool HuffIsFinal(const HuffEntry* e) { return e->op <= HUFF_OP_SYMBOL; }
// A link to a sub-table (not the invalid mark).
inline bool HuffIsLink(const HuffEntry* e) { return !HuffIsFinal(e) && e->op != HUFF_OP_INVALID; }
// The extra bits of a length or distance base (op 0..13).
inline uint32_t HuffExtraBits(const HuffEntry* e) { return e->op; }
// The input bits that index the sub-table a link points to, and back.
inline uint32_t HuffLinkBits(const HuffEntry* e) { return e->op - uint32_t{HUFF_OP_SYMBOL}; }
inline uint8_t HuffLinkOp(uint32_t subBits) { return static_cast<uint8_t>(HUFF_OP_SYMBOL + subBits); }

// The one walk of the table levels, for every reader of the tables: follows
// a code from its first-level slot e through the sub-tables. `in` is the
// bit source: in.Peek(n) gives the next n input bits (n <= 16) and
// in.Drop(n) consumes them. A link's bits are dropped on the way; the final
// slot's are left to the caller. Returns the final slot, or null for a
// pattern that no code uses (op 99). width is set to the index width of
// the table that holds the final slot; the caller presets it to the first
// level's.
template <class BitSource>
inline const HuffEntry* HuffFollow(const HuffEntry* e, BitSource& in, uint32_t& width) {
  while (!HuffIsFinal(e)) {
    if (e->op == HUFF_OP_INVALID) return nullptr;
    in.Drop(e->bits);
    width = HuffLinkBits(e);
    e = e->value.next + in.Peek(width);
  }
  return e;
}

// What BuildHuffmanTable made of a list of code lengths.
enum HuffBuildResult : int {
  HUFF_COMPLETE = 0,        // a complete code, or no code at all (*table null)
  HUFF_INCOMPLETE = 1,      // tables made; the unused patterns are op 99
  HUFF_OVERSUBSCRIBED = 2,  // nothing allocated
  HUFF_NO_MEMORY = 3,       // an allocation failed: every table of this
                            // build freed, *table null
};

// Builds the tables for n code lengths (each 0..16; 0 = no code). Symbols
// below s decode to themselves; symbol s + i gets op extra[i] and value
// base[i]. *lookupBits is the wanted first-level size on entry and the size
// used on return. The caller frees the tables of a complete or incomplete
// code with FreeHuffmanTable, and decides what a failed allocation means.
HuffBuildResult BuildHuffmanTable(const uint16_t* lengths, uint32_t n, uint32_t s, const uint16_t* base,
                                  const uint16_t* extra, HuffEntry** table, int* lookupBits);

// Frees every table of the chain that starts at table (null does nothing).
void FreeHuffmanTable(HuffEntry* table);
