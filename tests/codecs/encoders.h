// Deflate streams from encoders that nobody here wrote, plus a bit writer
// for hand-made streams.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// zlib, raw deflate (windowBits -15). strategy: Z_DEFAULT_STRATEGY,
// Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE or Z_FIXED.
Bytes ZlibDeflate(const Bytes& in, int level, int strategy);
Bytes LibdeflateDeflate(const Bytes& in, int level);
Bytes ZopfliDeflate(const Bytes& in, int iterations = 5);
// zlib's inflate of a raw stream (the reference for damaged-stream tests).
bool ZlibInflate(const Bytes& in, Bytes* out);

// Writes fields least significant bit first, as deflate does; Huffman codes
// are written most significant bit first with Code().
class BitWriter {
 public:
  BitWriter& Bits(uint32_t value, int count);
  BitWriter& Code(uint32_t code, int length);
  // Pads to a byte boundary with zero bits.
  Bytes Finish();

 private:
  Bytes out_;
  uint32_t acc_ = 0;
  int n_ = 0;
};

// Fixed-code helpers for hand-made fixed blocks.
BitWriter& FixedLiteral(BitWriter& w, uint32_t symbol);   // 0..287
BitWriter& FixedDistance(BitWriter& w, uint32_t symbol);  // 0..31
