// ZIP archives built in memory, shared by the host tests and the hostile-
// input tests: entries whose header fields are the real values unless a
// test sets them to a lie, the records one by one or as a whole archive, and
// self-extractor-shaped files around an archive.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// Little-endian fields.
std::string Le16(uint32_t v);
std::string Le32(uint32_t v);

// Deterministic contents: compressible text or incompressible noise.
std::string TextBytes(size_t size, unsigned seed);
std::string NoiseBytes(size_t size, unsigned seed);

uint32_t Crc32Of(const std::string& data);
// A raw deflate stream (zlib, no wrapper) of `data`.
std::string RawDeflate(const std::string& data, int level = 9);

// One entry. The CRC and both sizes default to the real ones (-1); any
// other value is written as given.
struct CraftEntry {
  CraftEntry(std::string n, std::string d) : name(std::move(n)), data(std::move(d)) {}
  std::string name;
  std::string data;     // uncompressed contents
  uint16_t method = 0;  // 0 stored, 8 deflated (compressed here)
  uint16_t flags = 0;
  uint16_t time = 0x6B2D;   // 13:25:26
  uint16_t date = 0x5A8F;   // 2025-04-15
  std::string extra;        // in the local header only
  std::string payload;      // used as the data bytes when not empty
  bool descriptor = false;  // append a 16-byte data descriptor
  int64_t crc = -1, compressedSize = -1, uncompressedSize = -1;
};

struct CraftArchive {
  std::vector<CraftEntry> entries;
  std::string comment;
  std::string leading;  // bytes in front of the first local header,
                        // not counted in the archive's offsets
};

// A whole archive: the leading bytes, each entry's local record, and a
// central directory that matches them.
std::string BuildZip(const CraftArchive& archive);
// Where each entry's local header starts in BuildZip(archive), counted from
// the file's first byte, then where the central directory starts.
std::vector<size_t> LocalOffsets(const CraftArchive& archive);

// The pieces, for archives whose parts do not match: each entry's local
// header, name, extra field, data bytes and data descriptor in turn ...
std::string LocalRecords(const std::vector<CraftEntry>& entries);
// ... and a central directory of one record per entry, pointing at the
// given local header offsets (0 beyond the list), then the end record that
// places the directory at `directoryOffset`.
std::string CentralDirectory(const std::vector<CraftEntry>& entries, const std::vector<uint32_t>& localOffsets,
                             uint32_t directoryOffset, const std::string& comment = std::string());

// A self-extractor-shaped file: `stub` bytes, a configuration block with
// the given archive start and total size, padding, then the archive.
std::string WrapAsSelfExtractor(const std::string& zip, uint32_t totalSize, uint32_t archiveStartOverride = 0,
                                uint32_t flags = 0);

// The traditional ZIP encryption of `data` with `password`: a 12-byte
// header whose last plain byte is `check`, then the data.
std::string TraditionalEncrypt(const std::string& data, const char* password, uint8_t check);
