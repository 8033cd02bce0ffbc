// The one table from ZIP compression method to decoder. Every decoder
// follows codecs/codec.h; the table's entries also hand it what the local
// header says of its entry, for the decoders that need more than the bytes
// (a declared size, an end-marker flag).
#pragma once
#include <stdint.h>

#include "codecs/codec.h"

// What the local header says of the entry besides its data.
struct EntryCoding {
  uint32_t uncompressedSize;  // as declared
  uint16_t flags;             // the general-purpose flags
};

// Decodes the entry's data from `in` into `out`: a CodecResult.
typedef CodecResult (*EntryDecoder)(ByteSource* in, ByteSink* out, const EntryCoding* entry);

// The decoder of a ZIP method, or null for a method this program does not
// extract.
EntryDecoder FindEntryDecoder(uint16_t method);

// The text shown when a decoder runs out of memory (CODEC_NO_MEMORY).
extern const char kDecoderNoMemoryText[];
