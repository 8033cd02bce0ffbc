#include "extract/methods.h"

#include "codecs/inflate.h"
#include "codecs/lzma_decoder.h"
#include "codecs/stored.h"

const char kDecoderNoMemoryText[] = "not enough memory";

static CodecResult DecodeStored(ByteSource* in, ByteSink* out, const EntryCoding*) { return CopyStored(in, out); }
static CodecResult DecodeDeflated(ByteSource* in, ByteSink* out, const EntryCoding*) { return Inflate(in, out); }
// The local header always has the size (the builder completes a streamed
// entry's from its central record).
[[maybe_unused]] static CodecResult DecodeLzma(ByteSource* in, ByteSink* out, const EntryCoding* entry) {
  return LzmaDecodeZip(in, out, entry->uncompressedSize, entry->flags & FLAG_LZMA_END_MARKER);
}

struct MethodRecord {
  uint16_t method;
  EntryDecoder decode;
};
static const MethodRecord Methods[] = {
    {METHOD_STORED, DecodeStored},
    {METHOD_DEFLATED, DecodeDeflated},
    {METHOD_LZMA, METHOD_LZMA_LINKED ? DecodeLzma : nullptr},
};

EntryDecoder FindEntryDecoder(uint16_t method) {
  for (const MethodRecord& m : Methods)
    if (m.method == method) return m.decode;
  return nullptr;
}
