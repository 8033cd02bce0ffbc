// Raw deflate decoder. It pulls the compressed bytes from a ByteSource and
// hands its 32 KiB history window to a ByteSink at every wrap and at the end
// (codecs/codec.h).
#pragma once
#include <stdint.h>

#include "codecs/codec.h"

enum : uint32_t {
  INFLATE_WINDOW_SIZE = 32768,
  INFLATE_WINDOW_ALLOC = 32776,  // what the owner of InflateWindow allocates
};

// The history window: the first 32768 bytes of a 32776-byte zero-filled
// buffer, allocated once by start-up and never cleared between streams.
// Word-at-a-time match copies may run into the 8 bytes after the window (and
// put back what they overwrite), so the whole 32776 bytes must be allocated.
// The stored copy (codecs/stored.h) passes its bytes through it too.
extern uint8_t* InflateWindow;

// Decodes one whole stream from `in` into `out`: every 32768 bytes of
// output are pushed as one piece, the window, when it wraps, and what is
// left when the final block ends. Returns
//   CODEC_OK         the final block ended normally and all of its output
//                    has been pushed;
//   CODEC_BAD_DATA   a bad stored length, bad header counts, an incomplete
//                    or over-subscribed code, a bad code-length repeat, an
//                    invalid or absent code, block type 3, or input
//                    consumed past its end (what was decoded since the last
//                    wrap is not pushed);
//   CODEC_NO_MEMORY  a Huffman table could not be allocated (nothing is
//                    pushed after that either).
// Never CODEC_UNSUPPORTED. A distance that reaches before the stream's
// start copies what the window holds there, left by the stream before.
CodecResult Inflate(ByteSource* in, ByteSink* out);

// The bytes of the source's last pull that the last stream did not fetch:
// its end lies before them.
uint32_t InflateInputLeft();

// Frees the tables of a block that an abort left behind. Inflate calls it
// before every stream; the extraction run calls it after an abort.
void ReleaseBlockTables();
