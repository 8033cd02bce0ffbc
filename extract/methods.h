// The one table from ZIP compression method to decoder. Every decoder
// follows codecs/codec.h; the table's entries also hand it what the local
// header says of its entry, for the decoders that need more than the bytes
// (a declared size, an end-marker flag).
#pragma once
#include <stdint.h>

#include "codecs/codec.h"

// The ZIP method numbers that this program knows.
enum : uint16_t {
  METHOD_STORED = 0,
  METHOD_DEFLATED = 8,
  METHOD_LZMA = 14,
  // AES encryption: the entry's real method is in its AES field.
  METHOD_AES = 99,
};

// Whether the LZMA decoder is in the method table. It is built and tested
// (codecs/lzma_decoder.*), but linked it would take the i686 stub past its
// size budget (bytes counted in the README); until it fits, method 14 is
// refused as unsupported, by the stub and by the builder's test alike.
enum : int { METHOD_LZMA_LINKED = 0 };

// The general-purpose flag of an LZMA entry whose stream ends with the
// end marker.
enum : uint16_t { FLAG_LZMA_END_MARKER = 0x2 };

// What the local header says of the entry besides its data.
struct EntryCoding {
  uint64_t uncompressedSize;  // as declared (the ZIP64 field's when there is one)
  uint16_t flags;             // the general-purpose flags
};

// Decodes the entry's data from `in` into `out`: a CodecResult.
typedef CodecResult (*EntryDecoder)(ByteSource* in, ByteSink* out, const EntryCoding* entry);

// The decoder of a ZIP method, or null for a method this program does not
// extract.
EntryDecoder FindEntryDecoder(uint16_t method);

// The text shown when a decoder runs out of memory (CODEC_NO_MEMORY).
extern const char kDecoderNoMemoryText[];
