#include "tools/mksfx/zip_records.h"

#include "tools/mksfx/archive_names.h"
#include "codecs/zip_aes.h"

namespace mksfx {
namespace {

// Reads the little-endian fields of a fixed part one after another, in the
// order the format lays them out, so that no field is named by its offset.
class Fields {
 public:
  explicit Fields(const uint8_t* p) : p_(p) {}
  uint32_t U16() {
    uint32_t v = Get16(p_);
    p_ += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t v = Get32(p_);
    p_ += 4;
    return v;
  }

 private:
  const uint8_t* p_;
};

// Where the fields that the builder writes into copied records lie.
enum : uint32_t {
  LOCAL_CRC_AT = 14,       // then the compressed and the uncompressed size
  CENTRAL_DISK_AT = 34,    // the disk its local header lies on
  CENTRAL_OFFSET_AT = 42,  // and the local header's offset there
};
static_assert(LOCAL_CRC_AT + 12 <= LOCAL_HEADER_SIZE, "CRC and sizes lie in the fixed part");
static_assert(CENTRAL_DISK_AT + 2 <= CENTRAL_OFFSET_AT && CENTRAL_OFFSET_AT + 4 == CENTRAL_HEADER_SIZE,
              "the local header's offset is the fixed part's last field");

// Bytes after the end record's comment (padding) that the search for it
// still steps over; they are not part of the archive.
constexpr uint64_t END_SEARCH_PADDING = 4096;

// The configuration block counts the uncompressed bytes in a u32.
constexpr uint64_t MAX_TOTAL_SIZE = 0xFFFFFFFF;

std::string Text(const uint8_t* p, uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The fields from "version needed" on, which the local header and the
// central record share.
void ReadEntryFields(Fields& f, EntryFields& r) {
  r.versionNeeded = f.U16();
  r.flags = f.U16();
  r.method = f.U16();
  r.dosTime = f.U32();
  r.crc = f.U32();
  r.compressed = f.U32();
  r.uncompressed = f.U32();
  r.nameLength = f.U16();
  r.extraLength = f.U16();
}

}  // namespace

RecordFault ZipReader::Open(uint64_t at, uint32_t fixed, uint32_t sig) const {
  if (!Holds(at, fixed)) return RecordFault::CUT_SHORT;
  if (Get32(d_ + at) != sig) return RecordFault::WRONG_SIGNATURE;
  return RecordFault::NONE;
}

RecordFault ZipReader::NameAndTail(EntryFields& r, uint32_t fixed, uint64_t size) const {
  uint64_t nameAt = r.at + fixed;
  if (Holds(nameAt, r.nameLength)) r.name = Text(d_ + nameAt, r.nameLength);
  if (Holds(nameAt + r.nameLength, r.extraLength)) r.extra = Copy(nameAt + r.nameLength, r.extraLength);
  return Holds(r.at, size) ? RecordFault::NONE : RecordFault::TAIL_CUT_SHORT;
}

RecordFault ZipReader::Local(uint64_t at, LocalRecord& r) const {
  RecordFault fault = Open(at, LOCAL_HEADER_SIZE, SIG_LOCAL);
  if (fault != RecordFault::NONE) return fault;
  r = LocalRecord();
  r.at = at;
  Fields f(d_ + at + SIGNATURE_SIZE);
  ReadEntryFields(f, r);
  return NameAndTail(r, LOCAL_HEADER_SIZE, r.Size());
}

RecordFault ZipReader::Central(uint64_t at, CentralRecord& r) const {
  RecordFault fault = Open(at, CENTRAL_HEADER_SIZE, SIG_CENTRAL);
  if (fault != RecordFault::NONE) return fault;
  r = CentralRecord();
  r.at = at;
  Fields f(d_ + at + SIGNATURE_SIZE);
  r.versionMadeBy = f.U16();
  ReadEntryFields(f, r);
  r.commentLength = f.U16();
  r.startDisk = f.U16();
  r.internalAttributes = f.U16();
  r.externalAttributes = f.U32();
  r.localOffset = f.U32();
  return NameAndTail(r, CENTRAL_HEADER_SIZE, r.Size());
}

RecordFault ZipReader::End(uint64_t at, EndRecord& r) const {
  RecordFault fault = Open(at, END_RECORD_SIZE, SIG_END);
  if (fault != RecordFault::NONE) return fault;
  r = EndRecord();
  r.at = at;
  Fields f(d_ + at + SIGNATURE_SIZE);
  r.disk = f.U16();
  r.centralDisk = f.U16();
  r.entriesOnDisk = f.U16();
  r.entries = f.U16();
  r.centralSize = f.U32();
  r.centralOffset = f.U32();
  r.commentLength = f.U16();
  r.zip64Locator = at >= ZIP64_LOCATOR_SIZE && Get32(d_ + at - ZIP64_LOCATOR_SIZE) == SIG_ZIP64_LOCATOR;
  if (!Holds(at, r.Size())) return RecordFault::TAIL_CUT_SHORT;
  r.comment = Copy(at + END_RECORD_SIZE, r.commentLength);
  return RecordFault::NONE;
}

RecordFault ZipReader::FindEnd(EndRecord& r) const {
  if (size_ < END_RECORD_SIZE) return RecordFault::CUT_SHORT;
  const uint64_t reach = END_RECORD_SIZE + MAX_COMMENT_BYTES + END_SEARCH_PADDING;
  const uint64_t lowest = size_ > reach ? size_ - reach : 0;
  for (uint64_t at = size_ - END_RECORD_SIZE + 1; at-- > lowest;)
    if (End(at, r) == RecordFault::NONE) return RecordFault::NONE;
  return RecordFault::WRONG_SIGNATURE;
}

DescriptorForm ZipReader::Descriptor(uint64_t at, const CentralRecord& c) const {
  auto matches = [&](uint64_t p) {
    Fields f(d_ + p);
    return f.U32() == c.crc && f.U32() == c.compressed && f.U32() == c.uncompressed;
  };
  if (!Holds(at, DESCRIPTOR_SIZE)) return DescriptorForm::CUT_SHORT;
  bool signature = HasSignature(at, SIG_DESCRIPTOR);
  if (signature && Holds(at, SIGNED_DESCRIPTOR_SIZE) && matches(at + SIGNATURE_SIZE))
    return DescriptorForm::SIGNED;
  if (matches(at)) return DescriptorForm::UNSIGNED;
  if (signature && Holds(at, ZIP64_DESCRIPTOR_SIZE) && Get32(d_ + at + SIGNATURE_SIZE) == c.crc)
    return DescriptorForm::ZIP64;
  return DescriptorForm::MISMATCH;
}

void SetLocalCrcAndSizes(uint8_t* localHeader, uint32_t crc, uint32_t compressed,
                         uint32_t uncompressed) {
  Put32(localHeader + LOCAL_CRC_AT, crc);
  Put32(localHeader + LOCAL_CRC_AT + 4, compressed);
  Put32(localHeader + LOCAL_CRC_AT + 8, uncompressed);
}

void SetCentralLocalPlace(uint8_t* c, uint32_t disk, uint32_t offset) {
  Put16(c + CENTRAL_DISK_AT, disk);
  Put32(c + CENTRAL_OFFSET_AT, offset);
}

void AppendEndRecord(Bytes& out, const EndRecord& e) {
  Append32(out, SIG_END);
  Append16(out, e.disk);
  Append16(out, e.centralDisk);
  Append16(out, e.entriesOnDisk);
  Append16(out, e.entries);
  Append32(out, e.centralSize);
  Append32(out, e.centralOffset);
  Append16(out, uint32_t(e.comment.size()));
  out.insert(out.end(), e.comment.begin(), e.comment.end());
}

bool AesField::Known() const {
  return present && (version == ZIP_AES_AE1 || version == ZIP_AES_AE2) && vendor == AES_VENDOR &&
         ZipAesSaltBytes(strength) != 0;
}

bool FindExtraField(const Bytes& extra, uint32_t id, uint32_t& at, uint32_t& length) {
  for (uint64_t p = 0; p + EXTRA_HEADER_SIZE <= extra.size();) {
    uint32_t fieldId = Get16(extra.data() + p), size = Get16(extra.data() + p + 2);
    p += EXTRA_HEADER_SIZE;
    if (p + size > extra.size()) return false;
    if (fieldId == id) {
      at = uint32_t(p);
      length = size;
      return true;
    }
    p += size;
  }
  return false;
}

uint32_t EncryptionHeaderSize(const EntryFields& e) {
  if (e.method != METHOD_AES) return EncryptionHeaderSize(e.flags);
  AesField aes = ReadAesField(e.extra);
  return aes.Known() ? ZipAesSaltBytes(aes.strength) + ZIP_AES_VERIFIER_BYTES : 0;
}

AesField ReadAesField(const Bytes& extra) {
  AesField a;
  uint32_t at = 0, length = 0;
  if (!FindExtraField(extra, EXTRA_AES, at, length) || length != AES_EXTRA_DATA_SIZE) return a;
  Fields f(extra.data() + at);
  a.present = true;
  a.version = f.U16();
  a.vendor = f.U16();
  a.strength = extra[at + 4];
  a.method = Get16(extra.data() + at + 5);
  return a;
}

namespace {

// The methods that other archivers write and the stub does not read, by
// name, with the option that makes them write Deflate instead.
struct MethodAdvice {
  uint32_t method;
  const char* name;
};
const MethodAdvice METHOD_NAMES[] = {
    {METHOD_STORED, "stored"}, {METHOD_DEFLATED, "deflated"}, {1, "Shrink"}, {6, "Implode"},
    {9, "Deflate64"},          {12, "BZip2"},                 {14, "LZMA"},  {93, "Zstandard"},
    {95, "XZ"},                {96, "JPEG"},                  {97, "WavPack"}, {98, "PPMd"},
    {METHOD_AES, "AES encryption"},
};

// Where the advice names a tool's switch, the switches of the peers that
// wrap: 7-Zip's -mm, Info-ZIP zip's default, bsdtar's zip:compression.
const char REWRITE_ADVICE[] =
    "re-create the archive with Deflate or stored (7z a -tzip -mm=Deflate; zip's default; "
    "bsdtar --options zip:compression=deflate)";

}  // namespace

std::string MethodName(uint32_t method) {
  for (const MethodAdvice& m : METHOD_NAMES)
    if (m.method == method) return m.name;
  return "method " + std::to_string(method);
}

std::string EncryptionName(uint32_t flags, const AesField& aes) {
  if (aes.present) {
    if (!aes.Known()) return "AES (unknown form)";
    return "AES-" + std::to_string(64 + 64 * aes.strength) + " (AE-" + std::to_string(aes.version) + ")";
  }
  return (flags & FLAG_ENCRYPTED) ? "traditional" : "";
}

void CheckEntrySupported(const CentralRecord& c, const std::string& what) {
  const std::string entry = "entry \"" + c.name + "\"";
  auto refuse = [&](const std::string& why) { return Failure(what + ": " + why); };
  if (c.NeedsZip64()) throw refuse(entry + " needs ZIP64 (not supported)");
  uint32_t method = c.method;
  if (method == METHOD_AES) {
    AesField aes = ReadAesField(c.extra);
    if (!aes.present)
      throw refuse(entry + " uses AES encryption (method 99) without its extra field 0x9901 (damaged ZIP)");
    if (!aes.Known())
      throw refuse(entry + " uses AES encryption (method 99) of version " + std::to_string(aes.version) +
                   ", strength " + std::to_string(aes.strength) +
                   ": not supported; re-create the archive with AES-128, 192 or 256 (AE-1 or AE-2)");
    method = aes.method;
  }
  if (method != METHOD_STORED && method != METHOD_DEFLATED)
    throw refuse(entry + " uses " + MethodName(method) + " (method " + std::to_string(method) +
                 "): not supported, only stored and deflated entries can be extracted; " + REWRITE_ADVICE);
  if (c.flags & FLAG_STRONG_ENCRYPTION) throw refuse(entry + " uses strong encryption (not supported)");
  std::string problem = EntryNameProblem(c.name);
  if (!problem.empty()) throw refuse("entry name \"" + c.name + "\" " + problem);
  // The stub steps over a folder entry's data only when it has no
  // uncompressed bytes; any other data would be read as the next record.
  if (c.Folder() && c.uncompressed != 0) throw refuse("folder " + entry + " holds data");
}

void CheckEndSupported(const EndRecord& e, const std::string& what) {
  if (e.NeedsZip64())
    throw Failure(what + ": ZIP64 archive (not supported: entries and the archive must stay under 4 GiB)");
}

void CheckArchiveSupported(uint64_t entries, uint64_t totalSize, const std::string& what) {
  if (entries == 0) throw Failure(what + ": holds no entries");
  if (totalSize > MAX_TOTAL_SIZE) throw Failure(what + ": the entries' sizes add up to more than 4 GiB");
}

}  // namespace mksfx
