// A blob in memory as a ByteSource and a destination in memory as a
// ByteSink (codecs/codec.h): for streams that the program holds in its own
// data (the packed texts and dialog templates), and for the tests, fuzzers
// and benchmarks that run a decoder over a buffer.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "codecs/codec.h"

// The whole blob in the first pull, then the end.
struct MemorySource : ByteSource {
  const uint8_t* blob;
  uint32_t left;  // the blob's length until it is pulled, then 0
};
void OpenMemorySource(MemorySource* source, const uint8_t* blob, uint32_t size);

// The bytes pushed land in order from the destination's start, and never
// past its end, whatever the stream says: what does not fit is dropped.
// next - start is therefore what the destination received, at most its room.
struct MemorySink : ByteSink {
  uint8_t* next;  // where the next byte goes; never past end
  uint8_t* end;   // one past the destination's last byte
};
void OpenMemorySink(MemorySink* sink, uint8_t* dest, uint32_t room);
