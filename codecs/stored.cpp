#include "codecs/stored.h"

#include "codecs/inflate.h"

CodecResult CopyStored(ByteSource* in, ByteSink* out) {
  uint32_t at = 0;    // window bytes not yet handed over
  uint32_t have = 0;  // bytes of the last pull not yet copied
  const uint8_t* data;
  for (;;) {
    if (!have && !(have = in->pull(in, &data))) break;
    uint32_t take = INFLATE_WINDOW_SIZE - at;
    if (have < take) take = have;
    __builtin_memcpy(InflateWindow + at, data, take);
    data += take;
    have -= take;
    at += take;
    if (at == INFLATE_WINDOW_SIZE) {
      out->push(out, InflateWindow, at);
      at = 0;
    }
  }
  if (at) out->push(out, InflateWindow, at);
  return CODEC_OK;
}
