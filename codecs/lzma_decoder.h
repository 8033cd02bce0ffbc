// LZMA decoder for the entry data of ZIP method 14.
//
// The entry's data is a 4-byte header (2 bytes: the version of the tool
// that wrote it, which is not looked at; 2 bytes, little-endian: the size
// of the properties, 5), the 5 property bytes (lc, lp and pb packed into
// one byte as (pb * 5 + lp) * 9 + lc; the dictionary size, little-endian)
// and the range-coded stream.
//
// Memory: the history window and the probability array are allocated
// through MemAlloc on the first entry that needs them and kept for the
// next ones while they are big enough, so that many small entries cost no
// allocation each. LzmaRelease frees them.
#pragma once
#include <stdint.h>

#include "codecs/codec.h"

// The outputSize of an entry whose uncompressed size is not known: only
// the end marker ends its stream.
constexpr uint64_t LZMA_SIZE_UNKNOWN = ~uint64_t{0};

// Decodes one entry's data, pulled from `source`, into `sink`.
//
// outputSize is the entry's declared uncompressed size, or
// LZMA_SIZE_UNKNOWN. endMarker is not 0 when the entry's general-purpose
// flag bit 1 says that the stream ends with the end marker.
//
// Where the stream ends:
// - known size, endMarker 0: after exactly outputSize bytes, with the range
//   coder's final bytes consumed (its code back at 0); an end marker right
//   there is accepted too;
// - known size, endMarker 1: an end marker must follow the outputSize bytes;
// - unknown size: at the end marker, whatever endMarker says.
// Bytes after the stream's end are ignored (they may have been pulled).
//
// Output goes to `sink` in order: whenever the window wraps, at least every
// LZMA_PUSH_STEP bytes, and once more at the end. A stream that turns out
// bad may have pushed its earlier bytes, but never a byte past outputSize
// nor one decoded after the input ran out.
//
// Results:
//   CODEC_OK          the stream ended as above;
//   CODEC_BAD_DATA    fewer than 4 + 5 header bytes; a property byte of 225
//                     or more (no lc <= 8, lp <= 4, pb <= 4 packs into it);
//                     a first range-coder byte other than 0, or a code
//                     that no encoder can start with; a match reaching back
//                     before the first byte, or further than the dictionary
//                     (its size rounded up to a multiple of 16, at least
//                     4096, as the window keeps it); an
//                     end marker before a known size; a byte past a known
//                     size (a literal, or a match running over it); no end
//                     marker where one is required; range-coder bytes left
//                     unconsumed at the end (code not 0); the input running
//                     out before the end;
//   CODEC_UNSUPPORTED a properties size other than 5: the header is
//                     well-formed but describes properties of a layout that
//                     this decoder does not know;
//   CODEC_NO_MEMORY   the window or the probability array could not be
//                     allocated (a dictionary beyond LZMA_WINDOW_MAX is
//                     never tried).
// The sink may never return (codec.h); the memory stays where LzmaRelease
// finds it.
CodecResult LzmaDecodeZip(ByteSource* source, ByteSink* sink, uint64_t outputSize, int endMarker);

// Frees the window and the probability array (at the end of a run, also
// after an abort that left the decoder mid-stream). Safe to call when
// nothing is allocated.
void LzmaRelease();

enum : uint32_t {
  // The most output that passes between two pushes to the sink.
  LZMA_PUSH_STEP = 65536,
  // The largest window the decoder asks for: positions stay 32-bit, with
  // room for a push step above it.
  LZMA_WINDOW_MAX = 0xF0000000,
};
