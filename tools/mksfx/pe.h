// The parts of a PE image that the builder reads and changes: the headers,
// the section table, one new last section and the image checksum.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mksfx/common.h"

namespace mksfx {

struct PeSection {
  std::string name;
  uint32_t virtualSize = 0, virtualAddress = 0;
  uint32_t rawSize = 0, rawOffset = 0;
  uint32_t characteristics = 0;
};

struct PeImage {
  uint32_t peOffset = 0;        // e_lfanew
  bool pe32plus = false;        // optional header magic 0x20B
  uint32_t optionalHeader = 0;  // file offset of the optional header
  uint32_t sectionTable = 0;    // file offset of the first section header
  uint32_t entryPoint = 0;      // AddressOfEntryPoint
  uint32_t fileAlignment = 0, sectionAlignment = 0;
  uint32_t sizeOfImage = 0, sizeOfHeaders = 0, sizeOfInitializedData = 0;
  uint32_t checksumOffset = 0;                          // file offset of CheckSum
  uint32_t certificateOffset = 0, certificateSize = 0;  // security data directory: a file offset
  std::vector<PeSection> sections;
};

// Section header fields at these offsets inside the 40-byte record.
enum : uint32_t { SECTION_HEADER_SIZE = 40, MAX_SECTIONS = 96 };
// The new section: initialised data, readable.
enum : uint32_t { TARVOK_SECTION_CHARACTERISTICS = 0x00000040u | 0x40000000u };
constexpr char TARVOK_SECTION_NAME[] = "_tarvok_";

// Reads the headers of `data` (size bytes); throws Failure, prefixed with
// `what`, when they are not those of a PE image or reach past the data.
PeImage ParsePe(const uint8_t* data, uint64_t size, const std::string& what);

// Throws Failure unless one more section header fits in front of the first
// section's raw data, inside SizeOfHeaders, over bytes that are all zero.
void CheckRoomForSection(const PeImage& pe, const uint8_t* data, uint64_t size);

// Appends the header of the new last section to `headers` (the image's first
// bytes, at least up to the new header's end) and updates NumberOfSections,
// SizeOfImage and SizeOfInitializedData. rawOffset must be file-aligned.
// The section holds `dataSize` bytes of the file, of which only the first
// `loadedSize` (1 to dataSize) are its VirtualSize: the loader maps that
// much and no more, so a large archive costs the process neither memory nor
// address space. The stub reads the archive from its own file, never from
// the mapped image.
void AddSection(const PeImage& pe, uint8_t* headers, uint32_t rawOffset, uint32_t dataSize, uint32_t loadedSize);

// The image checksum of the whole file, with the CheckSum field counted as
// zero. Fed in pieces, in file order.
class PeChecksum {
 public:
  explicit PeChecksum(uint32_t checksumOffset) : skip_(checksumOffset) {}
  void Add(const uint8_t* p, size_t n);
  uint32_t Finish();

 private:
  uint64_t pos_ = 0;
  uint32_t skip_;
  uint64_t sum_ = 0;
  int odd_ = -1;  // pending low byte of a word, or -1
};

}  // namespace mksfx
