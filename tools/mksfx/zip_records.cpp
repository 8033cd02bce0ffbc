/*
 * Parses and rebuilds the records of a ZIP archive held in memory, and checks whether each entry
 * is one the extractor stub can handle. ZipReader's record methods first check bounds and
 * signature at an offset. They then read the fixed little-endian fields in layout order and copy
 * the name, extra field and comment that follow. FindEnd finds the end record by scanning
 * backwards. The free functions resolve ZIP64 values from extra fields, and rebuild local and
 * central records with new CRCs, sizes and offsets, adding or dropping the ZIP64 field as the
 * values need. Name checks convert each name to UTF-8 using the code-page names that
 * SetNameCodePages stores.
 */
#include "tools/mksfx/zip_records.h"

#include <zlib.h>

#include <algorithm>

#include "base/config.h"
#include "extract/name_rules.h"
#include "extract/run_state.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "tools/mksfx/archive_names.h"
#include "tools/mksfx/os.h"
#include "codecs/zip_aes.h"

namespace mksfx {
namespace {

// Reads the little-endian fields of a fixed part one after another, in the
// order the format lays them out, so that no field is named by its offset.
class Fields {
 public:
  // The caller must make sure the whole fixed part lies within the data, because no read here is
  // bounds-checked.
  explicit Fields(const uint8_t* p) : p_(p) {}
  // Each read advances by the field's width, so the calls must follow the format's field order
  // exactly.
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
  LOCAL_VERSION_AT = 4,  // version needed to extract
  LOCAL_CRC_AT = 14,     // then the compressed and the uncompressed size
  LOCAL_EXTRA_LENGTH_AT = 28,
  CENTRAL_VERSION_AT = 6,
  CENTRAL_CRC_AT = 16,          // then the compressed and the uncompressed size
  CENTRAL_NAME_LENGTH_AT = 28,  // then the extra field's and the comment's
  CENTRAL_DISK_AT = 34,         // the disk its local header lies on
  CENTRAL_OFFSET_AT = 42,       // and the local header's offset there
};
// The CRC and both sizes take 12 bytes from LOCAL_CRC_AT, and must end inside the fixed local
// header.
static_assert(LOCAL_CRC_AT + 12 <= LOCAL_HEADER_SIZE, "CRC and sizes lie in the fixed part");
static_assert(CENTRAL_DISK_AT + 2 <= CENTRAL_OFFSET_AT && CENTRAL_OFFSET_AT + 4 == CENTRAL_HEADER_SIZE,
              "the local header's offset is the fixed part's last field");

// Bytes after the end record's comment (padding) that the search for it
// still steps over; they are not part of the archive.
constexpr uint64_t END_SEARCH_PADDING = 4096;

// Copies the raw bytes unchanged; any encoding conversion happens later, in EntryWrittenName.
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

// The fixed part is bounds-checked before the signature is read, so a record cut off by the end of
// the data gives CUT_SHORT rather than a read past it.
RecordFault ZipReader::Open(uint64_t at, uint32_t fixed, uint32_t sig) const {
  if (!Holds(at, fixed)) return RecordFault::CUT_SHORT;
  if (Get32(d_ + at) != sig) return RecordFault::WRONG_SIGNATURE;
  return RecordFault::NONE;
}

// The name and the extra field are each copied only if they lie within the data. A TAIL_CUT_SHORT
// result can therefore come with a partly filled record, for example a name present but no extra
// field.
RecordFault ZipReader::NameAndTail(EntryFields& r, uint32_t fixed, uint64_t size) const {
  uint64_t nameAt = r.at + fixed;
  if (Holds(nameAt, r.nameLength)) r.name = Text(d_ + nameAt, r.nameLength);
  if (Holds(nameAt + r.nameLength, r.extraLength)) r.extra = Copy(nameAt + r.nameLength, r.extraLength);
  return Holds(r.at, size) ? RecordFault::NONE : RecordFault::TAIL_CUT_SHORT;
}

RecordFault ZipReader::Local(uint64_t at, LocalRecord& r) const {
  RecordFault fault = Open(at, LOCAL_HEADER_SIZE, SIG_LOCAL);
  if (fault != RecordFault::NONE) return fault;
  // Resets every field, so nothing from an earlier call survives when the name or extra field is
  // cut off.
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
  // In the central record, "version made by" comes before the shared fields; comment length, disk,
  // attributes and local offset come after them.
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
  // Notes a locator signature just before the end record; this is done before the tail check, so
  // it is set even when the comment is cut short.
  r.zip64Locator = at >= ZIP64_LOCATOR_SIZE && Get32(d_ + at - ZIP64_LOCATOR_SIZE) == SIG_ZIP64_LOCATOR;
  if (!Holds(at, r.Size())) return RecordFault::TAIL_CUT_SHORT;
  // The comment is copied only once the whole record, comment included, is known to fit.
  r.comment = Copy(at + END_RECORD_SIZE, r.commentLength);
  return RecordFault::NONE;
}

// The scan runs backwards, so the match nearest the end of the data wins, and it must have a
// complete comment. With 100 bytes of data and the 22-byte record read above, the first offset
// tried is 78.
RecordFault ZipReader::FindEnd(EndRecord& r) const {
  if (size_ < END_RECORD_SIZE) return RecordFault::CUT_SHORT;
  const uint64_t reach = END_RECORD_SIZE + MAX_COMMENT_BYTES + END_SEARCH_PADDING;
  // Offsets further back than the longest comment plus the padding are never tried; data shorter
  // than that reach is scanned down to offset 0.
  const uint64_t lowest = size_ > reach ? size_ - reach : 0;
  // `at` starts one past the last possible start; the post-decrement test makes the first
  // candidate size_ - END_RECORD_SIZE and the last one `lowest` itself.
  for (uint64_t at = size_ - END_RECORD_SIZE + 1; at-- > lowest;)
    if (End(at, r) == RecordFault::NONE) return RecordFault::NONE;
  return RecordFault::WRONG_SIGNATURE;
}

// Forms are tried from widest to plain, and each is accepted only when its values match the
// expected CRC and sizes. So if a descriptor's CRC happens to equal the signature, it still falls
// through to the unsigned test.
DescriptorForm ZipReader::Descriptor(uint64_t at, uint32_t crc, const EntryValues& v) const {
  auto matches = [&](uint64_t p) {
    Fields f(d_ + p);
    return f.U32() == crc && f.U32() == v.compressed && f.U32() == v.uncompressed;
  };
  if (!Holds(at, DESCRIPTOR_SIZE)) return DescriptorForm::CUT_SHORT;
  bool signature = HasSignature(at, SIG_DESCRIPTOR);
  if (signature && Holds(at, ZIP64_DESCRIPTOR_SIZE) && Get32(d_ + at + SIGNATURE_SIZE) == crc &&
      Get64(d_ + at + 8) == v.compressed && Get64(d_ + at + 16) == v.uncompressed)
    return DescriptorForm::ZIP64;
  if (signature && Holds(at, SIGNED_DESCRIPTOR_SIZE) && matches(at + SIGNATURE_SIZE)) return DescriptorForm::SIGNED;
  if (matches(at)) return DescriptorForm::UNSIGNED;
  return DescriptorForm::MISMATCH;
}

// Reads the ZIP64 end record's offset, which lies 8 bytes into the locator; that offset is not
// checked against the data here.
bool ZipReader::Zip64Locator(const EndRecord& e, uint64_t& zip64EndAt) const {
  if (e.at < ZIP64_LOCATOR_SIZE || !HasSignature(e.at - ZIP64_LOCATOR_SIZE, SIG_ZIP64_LOCATOR)) return false;
  zip64EndAt = Get64(d_ + e.at - ZIP64_LOCATOR_SIZE + 8);
  return true;
}

// The fields are read at fixed positions: p skips the 4-byte signature, the 8-byte record size and
// two 2-byte versions, 16 bytes in all.
RecordFault ZipReader::Zip64EndRecord(uint64_t at, Zip64End& r) const {
  RecordFault fault = Open(at, ZIP64_END_SIZE, SIG_ZIP64_END);
  if (fault != RecordFault::NONE) return fault;
  r = Zip64End();
  r.at = at;
  const uint8_t* p = d_ + at + 16;  // past the signature, the record's size and both versions
  r.disk = Get32(p);
  r.centralDisk = Get32(p + 4);
  r.entriesOnDisk = Get64(p + 8);
  r.entries = Get64(p + 16);
  r.centralSize = Get64(p + 24);
  r.centralOffset = Get64(p + 32);
  return RecordFault::NONE;
}

namespace {

// Takes the marked values from a ZIP64 field in order; `need` says which
// of the four (uncompressed, compressed, offset, disk) are marked.
bool TakeZip64(const Bytes& extra, const bool need[4], EntryValues& v) {
  uint32_t at = 0, length = 0;
  if (!FindExtraField(extra, EXTRA_ZIP64, at, length)) return false;
  const uint8_t* p = extra.data() + at;
  uint32_t used = 0;
  uint64_t* const wide[3] = {&v.uncompressed, &v.compressed, &v.localOffset};
  for (int i = 0; i < 3; ++i) {
    if (!need[i]) continue;
    // Returns false rather than reading past the end of the field.
    if (used + 8 > length) return false;
    *wide[i] = Get64(p + used);
    used += 8;
  }
  if (need[3]) {
    if (used + 4 > length) return false;
    v.startDisk = Get32(p + used);
  }
  return true;
}

}  // namespace

// Starts from the 32- and 16-bit values and replaces only those holding the ZIP64 mark; with no
// marks the extra field is never consulted, so a missing ZIP64 field is then fine.
bool CentralValues(const CentralRecord& c, EntryValues& v) {
  v.uncompressed = c.uncompressed;
  v.compressed = c.compressed;
  v.localOffset = c.localOffset;
  v.startDisk = c.startDisk;
  const bool need[4] = {c.uncompressed == ZIP64_MARK_32, c.compressed == ZIP64_MARK_32, c.localOffset == ZIP64_MARK_32,
                        c.startDisk == ZIP64_MARK_16};
  if (!need[0] && !need[1] && !need[2] && !need[3]) return true;
  return TakeZip64(c.extra, need, v);
}

// Only the two sizes can come from a local ZIP64 field; the offset and disk stay unread.
bool LocalSizes(const LocalRecord& l, EntryValues& v) {
  v.uncompressed = l.uncompressed;
  v.compressed = l.compressed;
  if (!l.NeedsZip64()) return true;
  uint32_t at = 0, length = 0;
  if (!FindExtraField(l.extra, EXTRA_ZIP64, at, length)) return false;
  // A field of 16 bytes or more holds both sizes, whichever are marked.
  bool both = length >= 16;
  // With a 16-byte field and only compressed marked, both flags are set, so compressed is read
  // from bytes 8 to 15 rather than 0 to 7.
  const bool need[4] = {both || l.uncompressed == ZIP64_MARK_32, both || l.compressed == ZIP64_MARK_32, false, false};
  return TakeZip64(l.extra, need, v);
}

bool HasZip64Field(const EntryFields& e) {
  uint32_t at = 0, length = 0;
  return FindExtraField(e.extra, EXTRA_ZIP64, at, length);
}

// Walks the id/size headers and copies every field except ZIP64 ones. A field whose stated size
// runs past the end is cut at the end but still copied, and leftover bytes shorter than a header
// are dropped.
Bytes WithoutZip64(const Bytes& extra) {
  Bytes out;
  for (uint64_t p = 0; p + EXTRA_HEADER_SIZE <= extra.size();) {
    uint32_t id = Get16(extra.data() + p), size = Get16(extra.data() + p + 2);
    uint64_t end = std::min<uint64_t>(p + EXTRA_HEADER_SIZE + size, extra.size());
    if (id != EXTRA_ZIP64) out.insert(out.end(), extra.begin() + ptrdiff_t(p), extra.begin() + ptrdiff_t(end));
    p = end;
  }
  return out;
}

// The data length is count * 8 (two values give 16), and each value is written low half first, as
// the little-endian format expects.
Bytes Zip64Field(const uint64_t* values, size_t count) {
  Bytes f;
  Append16(f, EXTRA_ZIP64);
  Append16(f, uint32_t(count * 8));
  for (size_t i = 0; i < count; ++i) {
    Append32(f, uint32_t(values[i]));
    Append32(f, uint32_t(values[i] >> 32));
  }
  return f;
}

// The three 32-bit fields follow one another from LOCAL_CRC_AT, so the buffer must hold at least
// the fixed local header.
void SetLocalCrcAndSizes(uint8_t* localHeader, uint32_t crc, uint32_t compressed, uint32_t uncompressed) {
  Put32(localHeader + LOCAL_CRC_AT, crc);
  Put32(localHeader + LOCAL_CRC_AT + 4, compressed);
  Put32(localHeader + LOCAL_CRC_AT + 8, uncompressed);
}

// The disk is written in 16 bits and the offset in 32; callers pass the ZIP64 mark for a wider
// offset.
void SetCentralLocalPlace(uint8_t* c, uint32_t disk, uint32_t offset) {
  Put16(c + CENTRAL_DISK_AT, disk);
  Put32(c + CENTRAL_OFFSET_AT, offset);
}

namespace {

// A value at or above the mark becomes the mark itself, which tells readers to take the real value
// from the ZIP64 field.
uint32_t Field32(uint64_t v) { return v >= ZIP64_MARK_32 ? ZIP64_MARK_32 : uint32_t(v); }

// Only ever raises the version, so a header that already needs a later version keeps it.
void RaiseVersion(uint8_t* field) {
  if (Get16(field) < VERSION_NEEDED_ZIP64) Put16(field, VERSION_NEEDED_ZIP64);
}

}  // namespace

// `header` is a complete local header whose extra field runs to its end. When the sizes fit and
// there is no ZIP64 field, the fields are patched in place. Otherwise the extra field is rebuilt:
// any old ZIP64 field is dropped, and when needed a new one holding both sizes goes first.
// zip64Descriptor forces the ZIP64 form so that the header agrees with a descriptor that has
// 8-byte sizes.
Bytes LocalWithSizes(const Bytes& header, uint32_t crc, const EntryValues& v, bool zip64Descriptor) {
  // The name length is the 2-byte field just before the extra length.
  const uint32_t nameLength = Get16(header.data() + LOCAL_EXTRA_LENGTH_AT - 2);
  const uint64_t extraAt = uint64_t(LOCAL_HEADER_SIZE) + nameLength;
  const Bytes extra(header.begin() + ptrdiff_t(extraAt), header.end());
  const bool needs = zip64Descriptor || v.compressed >= ZIP64_MARK_32 || v.uncompressed >= ZIP64_MARK_32;
  uint32_t at = 0, length = 0;
  Bytes out = header;
  // A ZIP64 field left in place beside small sizes would carry stale values, so its presence also
  // sends the header down the rebuild path.
  if (!needs && !FindExtraField(extra, EXTRA_ZIP64, at, length)) {
    SetLocalCrcAndSizes(out.data(), crc, uint32_t(v.compressed), uint32_t(v.uncompressed));
    return out;
  }
  out.resize(size_t(extraAt));
  Bytes rest = WithoutZip64(extra);
  if (needs) {
    const uint64_t sizes[2] = {v.uncompressed, v.compressed};
    Bytes field = Zip64Field(sizes, 2);
    out.insert(out.end(), field.begin(), field.end());
    SetLocalCrcAndSizes(out.data(), crc, ZIP64_MARK_32, ZIP64_MARK_32);
    RaiseVersion(out.data() + LOCAL_VERSION_AT);
  } else {
    SetLocalCrcAndSizes(out.data(), crc, uint32_t(v.compressed), uint32_t(v.uncompressed));
  }
  out.insert(out.end(), rest.begin(), rest.end());
  // The extra length is stored in 16 bits, and MAX_COMMENT_BYTES serves as that 16-bit limit.
  if (out.size() - extraAt > MAX_COMMENT_BYTES) throw Failure("an entry's extra field would pass 65535 bytes");
  Put16(out.data() + LOCAL_EXTRA_LENGTH_AT, uint32_t(out.size() - extraAt));
  return out;
}

// Appends `field` after the existing extra field, so `header` must end where its extra field ends.
// With an 8-byte name, a 20-byte extra and an 11-byte field, the new extra length is 31.
Bytes WithLocalExtraField(const Bytes& header, const Bytes& field) {
  const uint32_t nameLength = Get16(header.data() + LOCAL_EXTRA_LENGTH_AT - 2);
  const uint64_t extraLength = header.size() - LOCAL_HEADER_SIZE - nameLength + field.size();
  if (extraLength > MAX_COMMENT_BYTES) throw Failure("an entry's extra field would pass 65535 bytes");
  Bytes out = header;
  out.insert(out.end(), field.begin(), field.end());
  Put16(out.data() + LOCAL_EXTRA_LENGTH_AT, uint32_t(extraLength));
  return out;
}

namespace {

// The head is the version byte followed by the 4-byte CRC of the stored name: 1 + 4 = 5.
enum : uint32_t { EXTRA_UNICODE_PATH = 0x7075, UNICODE_PATH_VERSION = 1, UNICODE_PATH_HEAD = 5 };

// The UTF-8 name of a Unicode path field in `extra` made for the stored
// `name` (version 1, the CRC-32 of `name`), as the stub takes it.
bool UnicodePathName(const std::string& name, const Bytes& extra, std::string& unicode) {
  uint32_t at = 0, length = 0;
  if (!FindExtraField(extra, EXTRA_UNICODE_PATH, at, length) || length < UNICODE_PATH_HEAD ||
      extra[at] != UNICODE_PATH_VERSION ||
      Get32(extra.data() + at + 1) !=
          uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(name.data()), uInt(name.size()))))
    return false;
  // The UTF-8 bytes are copied unchecked; EntryWrittenName later reports them if they are not
  // valid UTF-8.
  unicode.assign(reinterpret_cast<const char*>(extra.data()) + at + UNICODE_PATH_HEAD, length - UNICODE_PATH_HEAD);
  return true;
}

// The code pages' names as the host conversion takes them ("CP1252").
std::string ansiPage = "CP1252", oemPage = "CP437";

}  // namespace

// True only for a name with non-ASCII bytes, from one of the listed hosts, without the UTF-8 flag,
// and with no matching Unicode path field. Only then do the name's bytes depend on the OEM code
// page.
bool NameInOemCodePage(const CentralRecord& c, const LocalRecord& l) {
  // The hosts whose names are in the OEM code page: MS-DOS, OS/2 HPFS,
  // Windows NTFS and Win32 VFAT.
  const uint32_t host = c.versionMadeBy >> 8;
  // The high byte of "version made by" names the host; an all-ASCII name reads the same in every
  // code page.
  if (!(host == 0 || host == 6 || host == 11 || host == 14) || (l.flags & FLAG_UTF8_NAME) || !HasNonAscii(l.name))
    return false;
  std::string unicode;
  return !UnicodePathName(l.name, l.extra, unicode);
}

// The host's code-page names replace the defaults, and HostUser is pointed at the stored strings
// so both stay in step.
void SetNameCodePages() {
  os::CodePages(ansiPage, oemPage);
  HostUser.ansiCodePage = ansiPage.c_str();
  HostUser.oemCodePage = oemPage.c_str();
}

// The encoding is chosen in this order: the UTF-8 flag, then a matching Unicode path field (whose
// text replaces the name), then an entry field with the OEM bit, and otherwise ANSI. When
// `problem` is set, `text` stays empty.
WrittenName EntryWrittenName(uint32_t flags, const std::string& name, const Bytes& extra) {
  WrittenName w;
  std::string text = name;
  int encoding = TEXT_ANSI;
  if (flags & FLAG_UTF8_NAME) {
    encoding = TEXT_UTF8;
  } else if (UnicodePathName(name, extra, text)) {
    encoding = TEXT_UTF8;
    w.fromUnicodeField = true;
  } else {
    uint32_t at = 0, length = 0;
    if (FindExtraField(extra, ENTRY_EXTRA_ID, at, length) && length >= 1 && (extra[at] & ENTRY_NAME_OEM))
      encoding = TEXT_OEM;
  }
  // The limit applies to the bytes before conversion, as the stub reads them.
  if (text.size() > NAME_LENGTH_MAX) {
    w.problem = "is " + std::to_string(text.size()) + " bytes long (at most " + std::to_string(NAME_LENGTH_MAX) + ")";
    return w;
  }
  // An empty name stays as it is, for the name rules to refuse; the rest
  // goes through the core's own conversion, as the stub converts it.
  if (text.empty()) return w;
  char converted[NAME_TEXT_SIZE];
  // A negative count means the bytes are invalid in the chosen encoding; the result must fit in
  // the NAME_TEXT_SIZE buffer.
  const int32_t n = TextToUtf8(text.data(), uint32_t(text.size()), encoding, converted, sizeof converted);
  if (n < 0) {
    w.problem = encoding == TEXT_UTF8  ? "is not valid UTF-8"
                : encoding == TEXT_OEM ? "is not valid in the OEM code page (" + oemPage + ")"
                                       : "is not valid in the ANSI code page (" + ansiPage + ")";
    return w;
  }
  w.text.assign(converted, size_t(n));
  return w;
}

// The name rules run only on a converted name; when conversion failed, the raw name is shown
// instead and the conversion problem is reported.
void CheckWrittenName(const LocalRecord& l, const std::string& what) {
  const WrittenName w = EntryWrittenName(l.flags, l.name, l.extra);
  const std::string shown = w.problem.empty() ? w.text : ShownName(l.name, false);
  // The length was checked on the bytes the stub reads (EntryWrittenName).
  std::string problem = w.problem.empty() ? EntryNameRuleProblem(w.text) : w.problem;
  if (problem.empty()) return;
  throw Failure(what + ": entry name \"" + shown + "\"" +
                (w.fromUnicodeField ? " (from its Unicode path field 0x7075) " : " ") + problem);
}

// Points the central record at a local header on disk 0 at `offset`. Wide values are gathered in
// the order uncompressed, compressed, offset, which is the order TakeZip64 reads. If only the
// compressed size is wide, the ZIP64 field holds that value alone and its 32-bit field gets the
// mark.
Bytes CentralWithPlace(const Bytes& record, const EntryValues& v, uint64_t offset) {
  const uint8_t* r = record.data();
  const uint32_t nameLength = Get16(r + CENTRAL_NAME_LENGTH_AT), extraLength = Get16(r + CENTRAL_NAME_LENGTH_AT + 2);
  const uint64_t extraAt = uint64_t(CENTRAL_HEADER_SIZE) + nameLength, commentAt = extraAt + extraLength;
  const Bytes extra(record.begin() + ptrdiff_t(extraAt), record.begin() + ptrdiff_t(commentAt));
  uint64_t wide[3];
  size_t count = 0;
  // Only values at or above the mark go into the field, matching the marks Field32 writes below,
  // so CentralValues finds every marked value.
  for (uint64_t value : {v.uncompressed, v.compressed, offset})
    if (value >= ZIP64_MARK_32) wide[count++] = value;
  uint32_t at = 0, length = 0;
  Bytes out = record;
  // When everything fits and there is no old ZIP64 field, only the disk and offset change.
  if (count == 0 && !FindExtraField(extra, EXTRA_ZIP64, at, length)) {
    SetCentralLocalPlace(out.data(), 0, uint32_t(offset));
    return out;
  }
  out.resize(size_t(extraAt));
  if (count) {
    Bytes field = Zip64Field(wide, count);
    out.insert(out.end(), field.begin(), field.end());
  }
  Bytes rest = WithoutZip64(extra);
  out.insert(out.end(), rest.begin(), rest.end());
  const uint64_t newExtraLength = out.size() - extraAt;
  if (newExtraLength > MAX_COMMENT_BYTES) throw Failure("an entry's extra field would pass 65535 bytes");
  // The comment is moved after the rebuilt extra field, and the extra length is written to match.
  out.insert(out.end(), record.begin() + ptrdiff_t(commentAt), record.end());
  Put16(out.data() + CENTRAL_NAME_LENGTH_AT + 2, uint32_t(newExtraLength));
  Put32(out.data() + CENTRAL_CRC_AT + 4, Field32(v.compressed));
  Put32(out.data() + CENTRAL_CRC_AT + 8, Field32(v.uncompressed));
  SetCentralLocalPlace(out.data(), 0, Field32(offset));
  if (count) RaiseVersion(out.data() + CENTRAL_VERSION_AT);
  return out;
}

// The comment length comes from the size of e.comment, not from e.commentLength.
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

// Only AE-1 or AE-2, with the expected vendor and a strength that has a salt size, is a form the
// stub can read.
bool AesField::Known() const {
  return present && (version == ZIP_AES_AE1 || version == ZIP_AES_AE2) && vendor == AES_VENDOR &&
         ZipAesSaltBytes(strength) != 0;
}

// Returns the first field with `id`; `at` is the offset of its data, just past its header. The
// walk stops with false at the first field whose data runs past the end, so no field after it is
// found.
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

// An AES entry's header is its salt plus the password verifier; an unknown AES form gives 0. Other
// entries are sized from their flags.
uint32_t EncryptionHeaderSize(const EntryFields& e) {
  if (e.method != METHOD_AES) return EncryptionHeaderSize(e.flags);
  AesField aes = ReadAesField(e.extra);
  return aes.Known() ? ZipAesSaltBytes(aes.strength) + ZIP_AES_VERIFIER_BYTES : 0;
}

// The field must have exactly the expected length. After the version and vendor, byte 4 holds the
// strength and bytes 5 to 6 the real compression method.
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
// The first matching number gives the name; MethodName falls back to "method N" for numbers not
// listed.
const MethodAdvice METHOD_NAMES[] = {
    {METHOD_STORED, "stored"},
    {METHOD_DEFLATED, "deflated"},
    {1, "Shrink"},
    {6, "Implode"},
    {9, "Deflate64"},
    {12, "BZip2"},
    {14, "LZMA"},
    {93, "Zstandard"},
    {95, "XZ"},
    {96, "JPEG"},
    {97, "WavPack"},
    {98, "PPMd"},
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

// The key bits are 64 + 64 * strength, so strength 1 gives 128, 2 gives 192 and 3 gives 256.
// Returns an empty string when the entry is not encrypted.
std::string EncryptionName(uint32_t flags, const AesField& aes) {
  if (aes.present) {
    if (!aes.Known()) return "AES (unknown form)";
    return "AES-" + std::to_string(64 + 64 * aes.strength) + " (AE-" + std::to_string(aes.version) + ")";
  }
  return (flags & FLAG_ENCRYPTED) ? "traditional" : "";
}

// `at` is the archive offset where `out` starts, so the ZIP64 end record's offset is at +
// out.size(). The ZIP64 record and its locator are written only when some value reaches its mark,
// and the classic record then holds the marks.
void AppendArchiveEnd(Bytes& out, uint64_t at, uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                      const Bytes& comment) {
  EndRecord e;
  e.comment = comment;
  const bool zip64 = entries >= ZIP64_MARK_16 || centralSize >= ZIP64_MARK_32 || centralOffset >= ZIP64_MARK_32;
  if (zip64) {
    const uint64_t zip64EndAt = at + out.size();
    Append32(out, SIG_ZIP64_END);
    // The size field counts neither the signature nor itself: 4 + 8 = 12 bytes fewer than the
    // record.
    const uint64_t rest = ZIP64_END_SIZE - 12;  // after the signature and this size
    Append32(out, uint32_t(rest));
    Append32(out, 0);
    Append16(out, VERSION_NEEDED_ZIP64);  // made by
    Append16(out, VERSION_NEEDED_ZIP64);
    Append32(out, 0);  // this disk
    Append32(out, 0);  // the central directory's disk
    for (uint64_t v : {entries, entries, centralSize, centralOffset}) {
      Append32(out, uint32_t(v));
      Append32(out, uint32_t(v >> 32));
    }
    Append32(out, SIG_ZIP64_LOCATOR);
    Append32(out, 0);  // the ZIP64 end record's disk
    Append32(out, uint32_t(zip64EndAt));
    Append32(out, uint32_t(zip64EndAt >> 32));
    Append32(out, 1);  // disks in all
  }
  // Values that do not fit are clamped to the mark, matching the ZIP64 record written above.
  e.entriesOnDisk = e.entries = uint32_t(std::min<uint64_t>(entries, ZIP64_MARK_16));
  e.centralSize = uint32_t(std::min<uint64_t>(centralSize, ZIP64_MARK_32));
  e.centralOffset = uint32_t(std::min<uint64_t>(centralOffset, ZIP64_MARK_32));
  AppendEndRecord(out, e);
}

namespace {

// The external attributes' high half holds a Unix mode where the archive
// was made on Unix, or where the MS-DOS attributes carry the mark of one
// (FILE_ATTRIBUTE_UNIX_EXTENSION, as 7-Zip writes it).
enum : uint32_t {
  HOST_UNIX = 3,
  HOST_OSX = 19,
  UNIX_MODE_MARK = 0x8000,
  UNIX_TYPE_MASK = 0170000,
  UNIX_TYPE_LINK = 0120000,
  UNIX_TYPE_FOLDER = 0040000,
  DOS_FOLDER = 0x10,
};

// Returns 0 when the attributes hold no Unix mode; otherwise it returns the file-type bits of the
// mode kept in the high half.
uint32_t UnixType(const CentralRecord& c) {
  const uint32_t host = c.versionMadeBy >> 8;
  const bool unixMode = host == HOST_UNIX || host == HOST_OSX || (c.externalAttributes & UNIX_MODE_MARK);
  return unixMode ? (c.externalAttributes >> 16) & UNIX_TYPE_MASK : 0;
}

}  // namespace

bool IsSymbolicLink(const CentralRecord& c) { return UnixType(c) == UNIX_TYPE_LINK; }

// A folder is recognised either by its Unix type or by the MS-DOS directory bit in the low half.
bool IsFolderByAttributes(const CentralRecord& c) {
  return UnixType(c) == UNIX_TYPE_FOLDER || (c.externalAttributes & DOS_FOLDER);
}

// Checks run in a fixed order and the first failure throws: ZIP64 consistency, the AES field, the
// method, strong encryption, symbolic links, folder naming, and folder data.
void CheckEntrySupported(const CentralRecord& c, const std::string& what) {
  const std::string entry = "entry \"" + c.name + "\"";
  auto refuse = [&](const std::string& why) { return Failure(what + ": " + why); };
  EntryValues values;
  if (!CentralValues(c, values))
    throw refuse(entry +
                 ": its central record marks ZIP64 values that its ZIP64 field (0x0001) does not hold "
                 "(damaged ZIP)");
  uint32_t method = c.method;
  if (method == METHOD_AES) {
    AesField aes = ReadAesField(c.extra);
    if (!aes.present)
      throw refuse(entry + " uses AES encryption (method 99) without its extra field 0x9901 (damaged ZIP)");
    if (!aes.Known())
      throw refuse(entry + " uses AES encryption (method 99) of version " + std::to_string(aes.version) +
                   ", strength " + std::to_string(aes.strength) +
                   ": not supported; re-create the archive with AES-128, 192 or 256 (AE-1 or AE-2)");
    // For AES entries the real compression method sits in the AES field, so the method check below
    // applies to that method.
    method = aes.method;
  }
  if (method != METHOD_STORED && method != METHOD_DEFLATED)
    throw refuse(entry + " uses " + MethodName(method) + " (method " + std::to_string(method) +
                 "): not supported, only stored and deflated entries can be extracted; " + REWRITE_ADVICE);
  if (c.flags & FLAG_STRONG_ENCRYPTION) throw refuse(entry + " uses strong encryption (not supported)");
  // A self-extractor writes files and folders: a link would come out as a
  // small file holding its target, a folder without its "/" as an empty
  // file.
  if (IsSymbolicLink(c))
    throw refuse(entry +
                 " is a symbolic link: a self-extractor writes files and folders only; "
                 "add the file it points to instead (zip without -y, or a copy of the target)");
  if (IsFolderByAttributes(c) && !c.Folder())
    throw refuse(entry +
                 " is a folder whose name lacks the trailing \"/\": re-create the archive with "
                 "folder names that end in \"/\"");
  // The stub steps over a folder entry's data only when it has no
  // uncompressed bytes; any other data would be read as the next record.
  if (c.Folder() && values.uncompressed != 0) throw refuse("folder " + entry + " holds data");
}

// An archive with no entries is refused outright; every other count is accepted here.
void CheckArchiveSupported(uint64_t entries, const std::string& what) {
  if (entries == 0) throw Failure(what + ": holds no entries");
}

}  // namespace mksfx
