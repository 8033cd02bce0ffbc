// A tiny command-line driver of the LZMA decoder, for timing whole commands
// beside `7z x` (bench/lzma_compare.sh):
//
//   lzma_unzip ARCHIVE.zip FOLDER        every entry into FOLDER/<name>
//   lzma_unzip --corpus text|binaries FILE   writes a benchmark corpus
//
// Entries of method 14 go through LzmaDecodeZip with their size and flag
// bit 1, stored ones are copied; each output file is written through a
// 64 KiB buffer and its CRC-32 checked, as an extractor does. Names are
// taken as they are (the archives are the script's own). Exit status 0
// when every entry came out right.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/lzma_corpus.h"
#include "codecs/crc32.h"
#include "codecs/lzma_decoder.h"

namespace {

uint32_t U16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

Bytes ReadFile(const char* path) {
  Bytes r;
  FILE* f = fopen(path, "rb");
  if (!f) return r;
  fseek(f, 0, SEEK_END);
  r.resize(static_cast<size_t>(ftell(f)));
  fseek(f, 0, SEEK_SET);
  r.resize(fread(r.data(), 1, r.size(), f));
  fclose(f);
  return r;
}

struct WholeSource : ByteSource {
  const uint8_t* at;
  const uint8_t* end;
  static uint32_t Pull(ByteSource* self, const uint8_t** data) {
    WholeSource* s = static_cast<WholeSource*>(self);
    const size_t left = static_cast<size_t>(s->end - s->at);
    const uint32_t n = left < 2048 ? static_cast<uint32_t>(left) : 2048;
    *data = s->at;
    s->at += n;
    return n;
  }
};

struct FileSink : ByteSink {
  FILE* f;
  static void Push(ByteSink* self, const uint8_t* data, uint32_t count) {
    CrcUpdate(data, count);
    fwrite(data, 1, count, static_cast<FileSink*>(self)->f);
  }
};

int Unzip(const char* archive, const std::string& folder) {
  const Bytes zip = ReadFile(archive);
  size_t end = zip.size() >= 22 ? zip.size() - 22 : 0;
  while (end > 0 && U32(zip, end) != 0x06054b50) --end;
  if (zip.size() < 22 || U32(zip, end) != 0x06054b50) {
    fprintf(stderr, "%s: no ZIP end record\n", archive);
    return 1;
  }
  BuildCrcTable();
  int failures = 0;
  size_t at = U32(zip, end + 16);
  for (uint32_t i = 0; i < U16(zip, end + 10); ++i) {
    const uint32_t flags = U16(zip, at + 8), method = U16(zip, at + 10), crc = U32(zip, at + 16);
    const uint32_t packed = U32(zip, at + 20), size = U32(zip, at + 24);
    const std::string name(reinterpret_cast<const char*>(&zip[at + 46]), U16(zip, at + 28));
    const size_t local = U32(zip, at + 42);
    at += 46 + U16(zip, at + 28) + U16(zip, at + 30) + U16(zip, at + 32);
    if (name.empty() || name.back() == '/') continue;
    const uint8_t* data = zip.data() + local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
    FileSink sink;
    sink.push = FileSink::Push;
    sink.f = fopen((folder + "/" + name).c_str(), "wb");
    if (!sink.f) {
      perror(name.c_str());
      return 1;
    }
    static char buffer[65536];
    setvbuf(sink.f, buffer, _IOFBF, sizeof buffer);
    CrcRegister = 0xFFFFFFFF;
    CodecResult r = CODEC_OK;
    if (method == 14) {
      WholeSource source;
      source.pull = WholeSource::Pull;
      source.at = data;
      source.end = data + packed;
      r = LzmaDecodeZip(&source, &sink, size, (flags & 2) != 0);
    } else if (method == 0) {
      FileSink::Push(&sink, data, packed);
    } else {
      r = CODEC_UNSUPPORTED;
    }
    fclose(sink.f);
    if (r != CODEC_OK || ~CrcRegister != crc) {
      fprintf(stderr, "%s: result %d, CRC %08x, expected %08x\n", name.c_str(), r, ~CrcRegister, crc);
      ++failures;
    }
  }
  LzmaRelease();
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--corpus") == 0) {
    const bool text = strcmp(argv[2], "text") == 0;
    if (!text && strcmp(argv[2], "binaries") != 0) return 2;
    const Bytes b = text ? LzmaTextCorpus(LZMA_CORPUS_BYTES) : LzmaBinaryCorpus(LZMA_CORPUS_BYTES);
    FILE* f = fopen(argv[3], "wb");
    if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) return 1;
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: lzma_unzip ARCHIVE.zip FOLDER | --corpus text|binaries FILE\n");
    return 2;
  }
  return Unzip(argv[1], argv[2]);
}
