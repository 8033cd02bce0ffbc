// Inflate from a memory source over arbitrary input into a memory sink of
// a size taken from the input's first two bytes (an exact heap block, so
// that any write past its end is caught). Where zlib decodes the same raw
// deflate stream completely, the decoder must also end with CODEC_OK and
// produce the same bytes, cut at the destination's end; anywhere else it
// ends with CODEC_OK or CODEC_BAD_DATA.
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "codecs/inflate.h"
#include "codecs/memory_streams.h"
#include "fuzz/harness.h"

namespace {

// zlib's reading of the stream: true with the whole output when it reaches
// the end of the final block within `limit` output bytes.
bool ZlibInflate(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out) {
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out.assign(limit + 1, 0);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitCore();
  if (size < 2) return 0;
  const uint32_t room = (data[0] | data[1] << 8) * 8u;  // 0 .. 512 KiB
  data += 2;
  size -= 2;
  // The decoder reads the stream straight from this exact copy.
  uint8_t* packed = static_cast<uint8_t*>(malloc(size ? size : 1));
  memcpy(packed, data, size);
  uint8_t* dest = static_cast<uint8_t*>(malloc(room ? room : 1));
  // The history window is never cleared between streams; clearing it here
  // keeps each input's result independent of the ones before.
  memset(InflateWindow, 0, INFLATE_WINDOW_ALLOC);

  MemorySource source;
  MemorySink sink;
  OpenMemorySource(&source, packed, static_cast<uint32_t>(size));
  OpenMemorySink(&sink, dest, room);
  int result = -1;
  if (RunGuarded([&] { result = Inflate(&source, &sink); })) FuzzFail("the decoder aborted");
  const uint8_t* end = sink.next;

  if (result != CODEC_OK && result != CODEC_BAD_DATA) FuzzFail("unexpected result", std::to_string(result));
  if (end < dest || end > dest + room) FuzzFail("write position left the destination");
  const size_t produced = static_cast<size_t>(end - dest);

  // The deflate format expands at most 1032 times; more room than zlib could
  // fill tells a stream that ends within the limit from one that does not.
  std::vector<uint8_t> expected;
  const size_t limit = size * 1040 + 64;
  if (ZlibInflate(data, size, limit, expected)) {
    if (result != CODEC_OK) FuzzFail("zlib decodes the stream, the decoder fails", std::to_string(result));
    const size_t want = expected.size() < room ? expected.size() : room;
    if (produced != want)
      FuzzFail("output length differs from zlib's", std::to_string(produced) + " vs " + std::to_string(want));
    if (want && memcmp(dest, expected.data(), want) != 0) FuzzFail("output differs from zlib's");
  }
  free(dest);
  free(packed);
  return 0;
}
