#include "tests/support/zip_build.h"

#include <zlib.h>

#include "base/config.h"

std::string Le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

std::string TextBytes(size_t size, unsigned seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon, ", "zeta. "};
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 6];
  }
  s.resize(size);
  return s;
}

std::string NoiseBytes(size_t size, unsigned seed) {
  std::string s(size, 0);
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data, int level) {
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, 0);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

const char kLocalSignature[] = "PK\x03\x04";
const char kCentralSignature[] = "PK\x01\x02";
const char kEndSignature[] = "PK\x05\x06";
const char kDescriptorSignature[] = "PK\x07\x08";
const uint16_t kVersion = 20;  // both "made by" and "needed to extract"

// An entry's data bytes and the values that its headers carry.
struct Resolved {
  std::string payload;
  uint32_t crc, compressedSize, uncompressedSize;
};

Resolved Resolve(const CraftEntry& e) {
  Resolved r;
  r.payload = !e.payload.empty() ? e.payload : e.method == 8 ? RawDeflate(e.data) : e.data;
  r.crc = e.crc >= 0 ? static_cast<uint32_t>(e.crc) : Crc32Of(e.data);
  r.compressedSize =
      e.compressedSize >= 0 ? static_cast<uint32_t>(e.compressedSize) : static_cast<uint32_t>(r.payload.size());
  r.uncompressedSize =
      e.uncompressedSize >= 0 ? static_cast<uint32_t>(e.uncompressedSize) : static_cast<uint32_t>(e.data.size());
  return r;
}

// From "version needed" to the uncompressed size: what the local and the
// central header share.
std::string SharedFields(const CraftEntry& e, const Resolved& r) {
  return Le16(kVersion) + Le16(e.flags) + Le16(e.method) + Le16(e.time) + Le16(e.date) + Le32(r.crc) +
         Le32(r.compressedSize) + Le32(r.uncompressedSize);
}

std::string LocalRecord(const CraftEntry& e, const Resolved& r) {
  std::string s = kLocalSignature + SharedFields(e, r) + Le16(static_cast<uint32_t>(e.name.size())) +
                  Le16(static_cast<uint32_t>(e.extra.size())) + e.name + e.extra + r.payload;
  if (e.descriptor) s += kDescriptorSignature + Le32(r.crc) + Le32(r.compressedSize) + Le32(r.uncompressedSize);
  return s;
}

// No extra field, comment, disk number or attributes.
std::string CentralRecord(const CraftEntry& e, const Resolved& r, uint32_t localOffset) {
  return kCentralSignature + Le16(kVersion) + SharedFields(e, r) + Le16(static_cast<uint32_t>(e.name.size())) +
         Le16(0) + Le16(0) + Le16(0) + Le16(0) + Le32(0) + Le32(localOffset) + e.name;
}

// One disk: both entry counts are the directory's record count.
std::string EndRecord(size_t records, size_t directorySize, uint32_t directoryOffset, const std::string& comment) {
  const uint32_t count = static_cast<uint32_t>(records);
  return kEndSignature + Le16(0) + Le16(0) + Le16(count) + Le16(count) + Le32(static_cast<uint32_t>(directorySize)) +
         Le32(directoryOffset) + Le16(static_cast<uint32_t>(comment.size())) + comment;
}

}  // namespace

std::string BuildZip(const CraftArchive& archive) {
  std::string local, central;
  for (const CraftEntry& e : archive.entries) {
    const Resolved r = Resolve(e);
    central += CentralRecord(e, r, static_cast<uint32_t>(local.size()));
    local += LocalRecord(e, r);
  }
  return archive.leading + local + central +
         EndRecord(archive.entries.size(), central.size(), static_cast<uint32_t>(local.size()), archive.comment);
}

std::vector<size_t> LocalOffsets(const CraftArchive& archive) {
  std::vector<size_t> at;
  size_t pos = archive.leading.size();
  for (const CraftEntry& e : archive.entries) {
    at.push_back(pos);
    pos += LocalRecord(e, Resolve(e)).size();
  }
  at.push_back(pos);
  return at;
}

std::string LocalRecords(const std::vector<CraftEntry>& entries) {
  std::string s;
  for (const CraftEntry& e : entries) s += LocalRecord(e, Resolve(e));
  return s;
}

std::string CentralDirectory(const std::vector<CraftEntry>& entries, const std::vector<uint32_t>& localOffsets,
                             uint32_t directoryOffset, const std::string& comment) {
  std::string s;
  for (size_t i = 0; i < entries.size(); ++i)
    s += CentralRecord(entries[i], Resolve(entries[i]), i < localOffsets.size() ? localOffsets[i] : 0);
  return s + EndRecord(entries.size(), s.size(), directoryOffset, comment);
}

std::string WrapAsSelfExtractor(const std::string& zip, uint32_t totalSize, uint32_t archiveStartOverride,
                                uint32_t flags) {
  std::string image = "MZ" + std::string(510, '\x90');
  StubConfigRecord config = {{CONFIG_MARKER_BYTES}, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0xFFFF, {8}, 0, {}};
  const uint32_t padding = 100;
  uint32_t start = static_cast<uint32_t>(image.size() + sizeof config + padding);
  config.archiveStart = archiveStartOverride ? archiveStartOverride : start;
  config.totalSize = totalSize;
  config.flags = flags;
  image.append(reinterpret_cast<const char*>(&config), sizeof config);
  image.append(padding, '\0');
  return image + zip;
}

namespace {
struct Keys {
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  static uint32_t Step(uint32_t reg, uint8_t b) {
    const z_crc_t* t = get_crc_table();
    return (reg >> 8) ^ static_cast<uint32_t>(t[(reg ^ b) & 0xFF]);
  }
  void Update(uint8_t plain) {
    k0 = Step(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = Step(k2, static_cast<uint8_t>(k1 >> 24));
  }
  uint8_t Stream() const {
    uint32_t t = (k2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }
};
}  // namespace

std::string TraditionalEncrypt(const std::string& data, const char* password, uint8_t check) {
  Keys keys;
  for (const char* p = password; *p; ++p) keys.Update(static_cast<uint8_t>(*p));
  std::string plain = NoiseBytes(11, 99);
  plain += static_cast<char>(check);
  plain += data;
  std::string out;
  for (char c : plain) {
    uint8_t p = static_cast<uint8_t>(c);
    out += static_cast<char>(p ^ keys.Stream());
    keys.Update(p);
  }
  return out;
}
