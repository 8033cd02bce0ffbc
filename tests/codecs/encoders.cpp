#include "tests/codecs/encoders.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <stdlib.h>
#include <string.h>

Bytes ZlibDeflate(const Bytes& in, int level, int strategy) {
  z_stream s;
  memset(&s, 0, sizeof s);
  if (deflateInit2(&s, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) abort();
  Bytes out(deflateBound(&s, in.size()) + 64);
  s.next_in = const_cast<uint8_t*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Bytes LibdeflateDeflate(const Bytes& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) abort();
  Bytes out(libdeflate_deflate_compress_bound(c, in.size()) + 64);
  size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  if (!n) abort();
  out.resize(n);
  libdeflate_free_compressor(c);
  return out;
}

Bytes ZopfliDeflate(const Bytes& in, int iterations) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = iterations;
  unsigned char* out = nullptr;
  size_t size = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, in.data(), in.size(), &out, &size);
  Bytes r(out, out + size);
  free(out);
  return r;
}

bool ZlibInflate(const Bytes& in, Bytes* out) {
  z_stream s;
  memset(&s, 0, sizeof s);
  if (inflateInit2(&s, -15) != Z_OK) abort();
  s.next_in = const_cast<uint8_t*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  out->clear();
  uint8_t buf[16384];
  int r;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    r = inflate(&s, Z_NO_FLUSH);
    out->insert(out->end(), buf, buf + (sizeof buf - s.avail_out));
  } while (r == Z_OK && (s.avail_out == 0 || s.avail_in));
  inflateEnd(&s);
  return r == Z_STREAM_END;
}

BitWriter& BitWriter::Bits(uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    acc_ |= ((value >> i) & 1u) << n_;
    if (++n_ == 8) {
      out_.push_back(static_cast<uint8_t>(acc_));
      acc_ = 0;
      n_ = 0;
    }
  }
  return *this;
}

BitWriter& BitWriter::Code(uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1u, 1);
  return *this;
}

Bytes BitWriter::Finish() {
  if (n_) out_.push_back(static_cast<uint8_t>(acc_));
  acc_ = 0;
  n_ = 0;
  return out_;
}

BitWriter& FixedLiteral(BitWriter& w, uint32_t symbol) {
  if (symbol < 144)
    w.Code(0x30 + symbol, 8);
  else if (symbol < 256)
    w.Code(0x190 + symbol - 144, 9);
  else if (symbol < 280)
    w.Code(symbol - 256, 7);
  else
    w.Code(0xC0 + symbol - 280, 8);
  return w;
}

BitWriter& FixedDistance(BitWriter& w, uint32_t symbol) { return w.Code(symbol, 5); }
