#include "zip_craft.h"

#include <zlib.h>

void PutU16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

void PutU32(std::string& s, uint32_t v) {
  PutU16(s, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(s, static_cast<uint16_t>(v >> 16));
}

uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data) {
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

RawEntry StoredEntry(const std::string& name, const std::string& contents) {
  RawEntry e;
  e.name = name;
  e.data = contents;
  e.crc = Crc32(contents);
  e.compressedSize = e.uncompressedSize = static_cast<uint32_t>(contents.size());
  return e;
}

RawEntry DeflatedEntry(const std::string& name, const std::string& contents) {
  RawEntry e = StoredEntry(name, contents);
  e.method = 8;
  e.data = RawDeflate(contents);
  e.compressedSize = static_cast<uint32_t>(e.data.size());
  return e;
}

std::string LocalRecords(const std::vector<RawEntry>& entries) {
  std::string s;
  for (const RawEntry& e : entries) {
    s += std::string("PK\x03\x04", 4);
    PutU16(s, 20);
    PutU16(s, e.flags);
    PutU16(s, e.method);
    PutU16(s, 0x6B2D);  // 13:25:26
    PutU16(s, 0x5A8F);  // 2025-04-15
    PutU32(s, e.crc);
    PutU32(s, e.compressedSize);
    PutU32(s, e.uncompressedSize);
    PutU16(s, static_cast<uint16_t>(e.name.size()));
    PutU16(s, static_cast<uint16_t>(e.extra.size()));
    s += e.name + e.extra + e.data;
  }
  return s;
}

std::string CentralDirectory(const std::vector<RawEntry>& entries,
                             const std::vector<uint32_t>& localOffsets, uint32_t cdOffset) {
  std::string s;
  for (size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    s += std::string("PK\x01\x02", 4);
    PutU16(s, 20);
    PutU16(s, 20);
    PutU16(s, e.flags);
    PutU16(s, e.method);
    PutU16(s, 0x6B2D);
    PutU16(s, 0x5A8F);
    PutU32(s, e.crc);
    PutU32(s, e.compressedSize);
    PutU32(s, e.uncompressedSize);
    PutU16(s, static_cast<uint16_t>(e.name.size()));
    PutU16(s, 0);
    PutU16(s, 0);
    PutU16(s, 0);
    PutU16(s, 0);
    PutU32(s, 0);
    PutU32(s, i < localOffsets.size() ? localOffsets[i] : 0);
    s += e.name;
  }
  std::string end("PK\x05\x06", 4);
  PutU16(end, 0);
  PutU16(end, 0);
  PutU16(end, static_cast<uint16_t>(entries.size()));
  PutU16(end, static_cast<uint16_t>(entries.size()));
  PutU32(end, static_cast<uint32_t>(s.size()));
  PutU32(end, cdOffset);
  PutU16(end, 0);
  return s + end;
}

std::string BuildArchive(const std::vector<RawEntry>& entries) {
  std::string local;
  std::vector<uint32_t> offsets;
  for (const RawEntry& e : entries) {
    offsets.push_back(static_cast<uint32_t>(local.size()));
    local += LocalRecords({e});
  }
  return local + CentralDirectory(entries, offsets, static_cast<uint32_t>(local.size()));
}
