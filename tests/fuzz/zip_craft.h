// Deliberately inconsistent ZIP files for the hostile-input tests: every
// field of the local and central headers can be set to a lie.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct RawEntry {
  std::string name;
  std::string data;            // the bytes stored as the entry's data
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;    // written as given
  uint32_t uncompressedSize = 0;
  std::string extra;
};

// Sizes and CRC filled in from plain contents, stored.
RawEntry StoredEntry(const std::string& name, const std::string& contents);
// Raw deflate (zlib) of contents, sizes and CRC filled in.
RawEntry DeflatedEntry(const std::string& name, const std::string& contents);

uint32_t Crc32(const std::string& data);
std::string RawDeflate(const std::string& data);

// Local header + name + extra + data, for each entry in turn.
std::string LocalRecords(const std::vector<RawEntry>& entries);
// A central directory of one record per entry (local offsets as given),
// then the end record.
std::string CentralDirectory(const std::vector<RawEntry>& entries,
                             const std::vector<uint32_t>& localOffsets, uint32_t cdOffset);
// A whole archive: the local records and a central directory that matches.
std::string BuildArchive(const std::vector<RawEntry>& entries);

// Little-endian fields.
void PutU16(std::string& s, uint16_t v);
void PutU32(std::string& s, uint32_t v);
