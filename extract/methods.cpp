#include "extract/methods.h"

#include "codecs/inflate.h"
#include "codecs/stored.h"

const char kDecoderNoMemoryText[] = "not enough memory";

// The ZIP method numbers of the decoders.
enum : uint16_t { METHOD_STORED = 0, METHOD_DEFLATED = 8 };

static CodecResult DecodeStored(ByteSource* in, ByteSink* out, const EntryCoding*) { return CopyStored(in, out); }
static CodecResult DecodeDeflated(ByteSource* in, ByteSink* out, const EntryCoding*) { return Inflate(in, out); }

struct MethodRecord {
  uint16_t method;
  EntryDecoder decode;
};
static const MethodRecord Methods[] = {
    {METHOD_STORED, DecodeStored},
    {METHOD_DEFLATED, DecodeDeflated},
};

EntryDecoder FindEntryDecoder(uint16_t method) {
  for (const MethodRecord& m : Methods)
    if (m.method == method) return m.decode;
  return nullptr;
}
