// The LZMA decoder (method 14) over arbitrary entry data, against liblzma.
//
// Input: a control byte, 3 bytes of declared size (little-endian, up to
// MAX_OUTPUT), then the entry data (header, properties, stream). The
// control byte's bits: 0 the size is known (else LZMA_SIZE_UNKNOWN), 1 flag
// bit 1 (end marker), 2..4 the source's chunk sizes, 5 LzmaRelease before
// the run (a fresh allocation; else the last input's window and
// probabilities are reused). A dictionary size above MAX_DICTIONARY is cut
// to its low bits, so that no input asks for a huge window.
//
// The source hands out each chunk in a heap block of exactly its size,
// freed at the next pull; the sink stops the run through the abort (as the
// extraction core's sink may) past MAX_OUTPUT bytes. Checks besides the
// sanitizers: the result is one of the four; a properties size other than
// 5 is CODEC_UNSUPPORTED; output never exceeds a known size and, with
// CODEC_OK, equals it; and against liblzma's raw decoder given the same
// size (the end marker allowed there, required without a size; lc + lp up
// to 4, its limit): the same verdict and the same bytes, except that a
// known size with flag bit 1 also needs the marker here.
#include <lzma.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "codecs/lzma_decoder.h"
#include "fuzz/harness.h"

namespace {

enum : uint32_t {
  MAX_OUTPUT = 1u << 20,
  MAX_DICTIONARY = 1u << 20,
  ENTRY_HEADER = 9,  // version, properties size, properties
};

enum : uint8_t {
  CONTROL_SIZE_KNOWN = 1,
  CONTROL_END_MARKER = 2,
  CONTROL_CHUNK_SHIFT = 2,
  CONTROL_CHUNK_MASK = 7,
  CONTROL_RELEASE = 0x20,
};

const uint32_t kChunkSizes[8][3] = {{2048, 2048, 2048}, {1, 1, 1},    {7, 64, 65},  {63, 1, 2048},
                                    {300, 13, 4096},    {64, 64, 64}, {2, 3, 5000}, {1000, 1, 129}};

struct FuzzSource : ByteSource {
  const uint8_t* data;
  size_t size, pos;
  const uint32_t* chunks;
  uint32_t next;
  uint8_t* block;
};

uint32_t Pull(ByteSource* self, const uint8_t** data) {
  FuzzSource* s = static_cast<FuzzSource*>(self);
  free(s->block);
  s->block = nullptr;
  if (s->pos == s->size) return 0;
  uint32_t n = s->chunks[s->next++ % 3];
  if (n > s->size - s->pos) n = static_cast<uint32_t>(s->size - s->pos);
  s->block = static_cast<uint8_t*>(malloc(n));
  memcpy(s->block, s->data + s->pos, n);
  s->pos += n;
  *data = s->block;
  return n;
}

struct FuzzSink : ByteSink {
  std::vector<uint8_t> out;
};

void Push(ByteSink* self, const uint8_t* data, uint32_t count) {
  FuzzSink* s = static_cast<FuzzSink*>(self);
  if (count == 0) FuzzFail("a push of no bytes");
  if (s->out.size() + count > MAX_OUTPUT) AbortRun(EXIT_STOPPED);
  s->out.insert(s->out.end(), data, data + count);
}

// liblzma's reading: true with the output when the stream decodes.
bool LiblzmaDecode(const uint8_t* entry, size_t size, uint64_t outputSize, std::vector<uint8_t>& out) {
  lzma_filter filter = {LZMA_FILTER_LZMA1EXT, nullptr};
  if (lzma_properties_decode(&filter, nullptr, entry + 4, 5) != LZMA_OK) return false;
  lzma_options_lzma* opt = static_cast<lzma_options_lzma*>(filter.options);
  opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(*opt, outputSize);
  lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream z = LZMA_STREAM_INIT;
  const bool ready = lzma_raw_decoder(&z, filters) == LZMA_OK;
  free(opt);
  if (!ready) return false;
  out.assign(outputSize < MAX_OUTPUT ? outputSize + 1 : MAX_OUTPUT + 1, 0);
  z.next_in = entry + ENTRY_HEADER;
  z.avail_in = size - ENTRY_HEADER;
  z.next_out = out.data();
  z.avail_out = out.size();
  const lzma_ret r = lzma_code(&z, LZMA_FINISH);
  out.resize(z.total_out);
  lzma_end(&z);
  return r == LZMA_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitCore();
  if (size < 4) return 0;
  const uint8_t control = data[0];
  const bool sized = control & CONTROL_SIZE_KNOWN;
  const int marker = (control & CONTROL_END_MARKER) != 0;
  const uint64_t outputSize =
      sized ? (data[1] | data[2] << 8 | (data[3] & 0x1F) << 16) % (MAX_OUTPUT + 1) : LZMA_SIZE_UNKNOWN;
  std::vector<uint8_t> entry(data + 4, data + size);
  if (entry.size() >= ENTRY_HEADER) {
    uint32_t dict;
    memcpy(&dict, entry.data() + 5, 4);
    if (dict > MAX_DICTIONARY) dict &= MAX_DICTIONARY - 1;
    memcpy(entry.data() + 5, &dict, 4);
  }
  if (control & CONTROL_RELEASE) LzmaRelease();

  FuzzSource source;
  source.pull = Pull;
  source.data = entry.data();
  source.size = entry.size();
  source.pos = 0;
  source.chunks = kChunkSizes[(control >> CONTROL_CHUNK_SHIFT) & CONTROL_CHUNK_MASK];
  source.next = 0;
  source.block = nullptr;
  FuzzSink sink;
  sink.push = Push;
  int result = -1;
  const int aborted = RunGuarded([&] { result = LzmaDecodeZip(&source, &sink, outputSize, marker); });
  free(source.block);
  if (aborted) {
    if (aborted != EXIT_STOPPED) FuzzFail("an abort not from the sink", std::to_string(aborted));
    if (sized) FuzzFail("more output than a known size");
    return 0;  // the output limit of the harness: nothing to compare
  }

  if (result < CODEC_OK || result > CODEC_NO_MEMORY) FuzzFail("result out of range", std::to_string(result));
  if (result == CODEC_NO_MEMORY) FuzzFail("no memory for a dictionary of at most 1 MiB");
  const bool propsSizeOk = entry.size() < ENTRY_HEADER || (entry[2] == 5 && entry[3] == 0);
  if ((result == CODEC_UNSUPPORTED) == propsSizeOk)
    FuzzFail("CODEC_UNSUPPORTED is for a properties size other than 5 alone", std::to_string(result));
  if (sized && sink.out.size() > outputSize) FuzzFail("output past the known size");
  if (result == CODEC_OK && sized && sink.out.size() != outputSize) FuzzFail("CODEC_OK short of the known size");

  if (entry.size() < ENTRY_HEADER || !propsSizeOk) return 0;
  std::vector<uint8_t> expected;
  const uint32_t lc = entry[4] % 9, lp = entry[4] / 9 % 5;
  if (entry[4] >= 225 || lc + lp > LZMA_LCLP_MAX) return 0;
  const bool refOk = LiblzmaDecode(entry.data(), entry.size(), outputSize, expected);
  if (refOk && !sized && expected.size() > MAX_OUTPUT) return 0;
  if (result == CODEC_OK) {
    if (!refOk) FuzzFail("the decoder takes a stream that liblzma refuses");
    if (sink.out != expected) FuzzFail("output differs from liblzma's");
  } else if (refOk && !(sized && marker)) {
    FuzzFail("liblzma decodes the stream, the decoder fails", std::to_string(result));
  }
  return 0;
}
