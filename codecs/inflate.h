// Raw deflate decoder. Input comes through NextByte of the InputCursor,
// output goes through the OutputWindow (both in codecs/stream.h); the
// 32 KiB history window is handed over at every wrap and at the end.
#pragma once
#include <stdint.h>

#include "codecs/huffman.h"

enum : uint32_t {
  INFLATE_WINDOW_SIZE = 32768,
  INFLATE_WINDOW_ALLOC = 32776,  // what the owner of InflateWindow allocates
};

// The history window: the first 32768 bytes of a 32776-byte zero-filled
// buffer, allocated once by start-up and never cleared between streams.
// Word-at-a-time match copies may run into the 8 bytes after the window (and
// put back what they overwrite), so the whole 32776 bytes must be allocated.
extern uint8_t* InflateWindow;

struct InflateStateRecord {
  uint32_t bitBuffer;   // fetched, not yet consumed; next bit is bit 0
  uint16_t bitCount;    // valid bits in bitBuffer
  uint16_t windowPos;   // next window position to write, 0..32767
  // Bits at the top of bitBuffer that were fetched after the input had
  // ended. Consuming any of them ends the stream with result 1.
  uint16_t pastEnd;
  uint16_t byteCell;    // the cell the bit reader hands to NextByte
  // The Huffman tables of the block being decoded (literal/length,
  // distance, code length). An abort raised inside a block (a read error in
  // a refill, a failed write, a confirmed cancel) leaves the block routine
  // at once; whatever it still held is freed by ReleaseBlockTables.
  HuffEntry* blockTables[3];
};
extern InflateStateRecord InflateState;

// Decodes one whole stream. Returns 0 when the final block ended normally,
// 1 for a bad stored length, bad header counts, an incomplete code, a bad
// code-length repeat, an invalid or absent code or input consumed past its
// end, 2 for block type 3 or an over-subscribed code.
int Inflate();
// Frees the tables of a block that an abort left behind. Inflate calls it
// before every stream; the extraction run calls it after an abort.
void ReleaseBlockTables();
int InflateBlock(int* finalBlock);
int InflateStored();
int InflateFixed();
int InflateDynamic();
int InflateCodes(const HuffEntry* tl, const HuffEntry* td, int bl, int bd);
// Hands the first count bytes of the window to the OutputWindow.
void FlushWindow(uint32_t count);
