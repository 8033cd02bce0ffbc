#include "tools/mksfx/pe.h"

#include <algorithm>

namespace mksfx {
namespace {

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

PeImage ParsePe(const uint8_t* d, uint64_t size, const std::string& what) {
  auto bad = [&](const std::string& why) { return Failure(what + ": " + why); };
  PeImage pe;
  if (size < 64 || d[0] != 'M' || d[1] != 'Z') throw bad("not a Windows executable (no MZ header)");
  pe.peOffset = Get32(d + 60);
  if (uint64_t(pe.peOffset) + 24 > size || std::memcmp(d + pe.peOffset, "PE\0\0", 4) != 0)
    throw bad("no PE header where e_lfanew points");
  const uint8_t* coff = d + pe.peOffset + 4;
  uint32_t sections = Get16(coff + 2);
  uint32_t optionalSize = Get16(coff + 16);
  pe.optionalHeader = pe.peOffset + 24;
  if (uint64_t(pe.optionalHeader) + optionalSize > size) throw bad("optional header is cut short");
  const uint8_t* opt = d + pe.optionalHeader;
  uint32_t magic = optionalSize >= 2 ? Get16(opt) : 0;
  uint32_t directories;
  if (magic == 0x10B && optionalSize >= 96) {
    directories = 96;
  } else if (magic == 0x20B && optionalSize >= 112) {
    pe.pe32plus = true;
    directories = 112;
  } else {
    throw bad("unknown or short optional header");
  }
  pe.sizeOfInitializedData = Get32(opt + 8);
  pe.entryPoint = Get32(opt + 16);
  pe.sectionAlignment = Get32(opt + 32);
  pe.fileAlignment = Get32(opt + 36);
  pe.sizeOfImage = Get32(opt + 56);
  pe.sizeOfHeaders = Get32(opt + 60);
  pe.checksumOffset = pe.optionalHeader + 64;
  uint32_t rvaCount = Get32(opt + directories - 4);
  // Data directory 4 holds the certificate table (a file offset and size).
  if (rvaCount > 4 && directories + 5 * 8 <= optionalSize) {
    pe.certificateOffset = Get32(opt + directories + 4 * 8);
    pe.certificateSize = Get32(opt + directories + 4 * 8 + 4);
  }
  if (!PowerOfTwo(pe.fileAlignment) || !PowerOfTwo(pe.sectionAlignment) || pe.fileAlignment > pe.sectionAlignment ||
      pe.fileAlignment > 0x10000)
    throw bad("unusable file or section alignment");
  pe.sectionTable = pe.optionalHeader + optionalSize;
  if (uint64_t(pe.sectionTable) + uint64_t(sections) * SECTION_HEADER_SIZE > size)
    throw bad("section table is cut short");
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* h = d + pe.sectionTable + i * SECTION_HEADER_SIZE;
    PeSection s;
    s.name.assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 8));
    s.virtualSize = Get32(h + 8);
    s.virtualAddress = Get32(h + 12);
    s.rawSize = Get32(h + 16);
    s.rawOffset = Get32(h + 20);
    s.characteristics = Get32(h + 36);
    pe.sections.push_back(s);
  }
  return pe;
}

void CheckRoomForSection(const PeImage& pe, const uint8_t* d, uint64_t size) {
  if (pe.sections.size() + 1 > MAX_SECTIONS)
    throw Failure("stub: already has " + std::to_string(pe.sections.size()) + " sections");
  uint64_t header = pe.sectionTable + uint64_t(pe.sections.size()) * SECTION_HEADER_SIZE;
  uint64_t limit = pe.sizeOfHeaders;
  for (const PeSection& s : pe.sections) {
    if (s.rawSize != 0) limit = std::min<uint64_t>(limit, s.rawOffset);
    if (s.rawSize != 0 && uint64_t(s.rawOffset) + s.rawSize > size)
      throw Failure("stub: section " + s.name + " reaches past the end of the file");
  }
  if (header + SECTION_HEADER_SIZE > limit || header + SECTION_HEADER_SIZE > size)
    throw Failure("stub: no room for one more section header in front of the first section (" +
                  std::to_string(limit - std::min(limit, header)) + " bytes free, 40 needed)");
  for (uint64_t i = header; i < header + SECTION_HEADER_SIZE; ++i)
    if (d[i] != 0) throw Failure("stub: the space after the section table is not free");
}

void AddSection(const PeImage& pe, uint8_t* headers, uint32_t rawOffset, uint32_t dataSize, uint32_t loadedSize) {
  if (loadedSize == 0 || loadedSize > dataSize)
    throw Failure("the loaded part of the new section is not inside its data");
  uint64_t virtualEnd = pe.sizeOfImage;
  for (const PeSection& s : pe.sections)
    virtualEnd = std::max<uint64_t>(virtualEnd, uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.rawSize));
  uint64_t address = AlignUp(virtualEnd, pe.sectionAlignment);
  uint64_t imageSize = AlignUp(address + loadedSize, pe.sectionAlignment);
  uint64_t rawSize = AlignUp(dataSize, pe.fileAlignment);
  uint64_t initialized = uint64_t(pe.sizeOfInitializedData) + rawSize;
  if (imageSize > 0xFFFFFFFFull || initialized > 0xFFFFFFFFull)
    throw Failure("the archive is too large for the image's address space (SizeOfImage over 4 GiB)");

  uint8_t* h = headers + pe.sectionTable + pe.sections.size() * SECTION_HEADER_SIZE;
  std::memset(h, 0, SECTION_HEADER_SIZE);
  std::memcpy(h, TARVOK_SECTION_NAME, 8);  // NOLINT(bugprone-not-null-terminated-result): a name of 8 bytes has no NUL
  Put32(h + 8, loadedSize);
  Put32(h + 12, uint32_t(address));
  Put32(h + 16, uint32_t(rawSize));
  Put32(h + 20, rawOffset);
  Put32(h + 36, TARVOK_SECTION_CHARACTERISTICS);

  Put16(headers + pe.peOffset + 4 + 2, uint32_t(pe.sections.size() + 1));
  Put32(headers + pe.optionalHeader + 8, uint32_t(initialized));
  Put32(headers + pe.optionalHeader + 56, uint32_t(imageSize));
}

void PeChecksum::Add(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i, ++pos_) {
    uint8_t b = (pos_ >= skip_ && pos_ < uint64_t(skip_) + 4) ? 0 : p[i];
    if (odd_ < 0) {
      odd_ = b;
    } else {
      sum_ += uint32_t(odd_) | (uint32_t(b) << 8);
      sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
      odd_ = -1;
    }
  }
}

uint32_t PeChecksum::Finish() {
  if (odd_ >= 0) {
    sum_ += uint32_t(odd_);
    sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    odd_ = -1;
  }
  sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
  return uint32_t(sum_ + pos_);
}

}  // namespace mksfx
