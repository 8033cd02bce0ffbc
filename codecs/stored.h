// The stored method's decoder: the bytes are copied from the source to the
// sink unchanged, taking the road of decoded data: through the history
// window (codecs/inflate.h), handed over as one piece whenever it is full
// and at the end, so that a sink sees the same pieces as from inflate.
#pragma once

#include "codecs/codec.h"

// Copies every byte of `in` to `out`. Returns CODEC_OK (a stored entry has
// no format to break; its end is the end of its source).
CodecResult CopyStored(ByteSource* in, ByteSink* out);
