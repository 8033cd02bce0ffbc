// ZIP records as the builder reads them: the local header, the central
// record, the end record and the data descriptor, each by its named fields,
// read from bytes in memory with every length checked against the end of
// those bytes. Wrapping a ZIP, laying out a split archive and checking a
// finished self-extractor all read records here, and what the stub can
// extract is checked in one place, CheckEntrySupported and its neighbours.
#pragma once
#include <cstdint>
#include <string>

#include "tools/mksfx/common.h"

namespace mksfx {

// The record signatures that the builder writes and reads.
enum : uint32_t {
  SIG_LOCAL = 0x04034b50,
  SIG_CENTRAL = 0x02014b50,
  SIG_END = 0x06054b50,
  SIG_DESCRIPTOR = 0x08074b50,
  SIG_ZIP64_LOCATOR = 0x07064b50,
  SIG_ZIP64_END = 0x06064b50,
  // The first four bytes of a split archive's first part: the descriptor's
  // signature.
  SIG_SPLIT_MARKER = SIG_DESCRIPTOR,
  // "PK00": a split archive that ended up in one segment; readers step over it.
  SIG_SINGLE_SEGMENT = 0x30304b50,
};
constexpr uint32_t SIGNATURE_SIZE = 4;

// General purpose flag bits.
enum : uint32_t {
  FLAG_ENCRYPTED = 0x0001,
  FLAG_DESCRIPTOR = 0x0008,
  FLAG_STRONG_ENCRYPTION = 0x0040,
  FLAG_UTF8_NAME = 0x0800,  // name and comment are UTF-8
};

// Compression methods the stub extracts, and method 99, which marks an
// entry encrypted with zip AES: its real method is in the AES extra field.
enum : uint32_t {
  METHOD_STORED = 0,
  METHOD_DEFLATED = 8,
  METHOD_AES = 99,
};

// The extra fields that the builder reads and writes.
enum : uint32_t {
  EXTRA_ZIP64 = 0x0001,
  EXTRA_AES = 0x9901,
  EXTRA_HEADER_SIZE = 4,    // id and length in front of each field's data
  AES_EXTRA_DATA_SIZE = 7,  // version, vendor "AE", strength, method
};
constexpr uint32_t AES_VENDOR = 0x4541;  // "AE", little-endian

// The AES extra field of an entry, as far as it could be read.
struct AesField {
  bool present = false;  // a field with id EXTRA_AES and AES_EXTRA_DATA_SIZE bytes
  uint32_t version = 0, vendor = 0, strength = 0, method = 0;
  // A version, vendor and strength that the stub reads.
  bool Known() const;
};
// The data of the first extra field with id `id` in extra[0, size): its
// offset in `extra` and length, or false when there is none whole.
bool FindExtraField(const Bytes& extra, uint32_t id, uint32_t& at, uint32_t& length);
AesField ReadAesField(const Bytes& extra);

// A method's name for messages and listings: "stored", "deflated", "LZMA",
// ...; "method N" for one without a name.
std::string MethodName(uint32_t method);
// How an entry is encrypted: "" (not), "traditional", "AES-256 (AE-2)", ...
std::string EncryptionName(uint32_t flags, const AesField& aes);

// Sizes of the fixed parts, signature included.
enum : uint32_t {
  LOCAL_HEADER_SIZE = 30,
  CENTRAL_HEADER_SIZE = 46,
  END_RECORD_SIZE = 22,
  ZIP64_LOCATOR_SIZE = 20,
  DESCRIPTOR_SIZE = 12,         // CRC and both sizes
  SIGNED_DESCRIPTOR_SIZE = 16,  // with its optional signature: what the stub steps over
  ZIP64_DESCRIPTOR_SIZE = 24,   // signature, CRC and 64-bit sizes
  ZIP64_END_SIZE = 56,          // the ZIP64 end record without extensible data
  ZIP64_LOCAL_FIELD_SIZE = 20,  // a local ZIP64 field: header and both sizes
  ENCRYPTION_HEADER_SIZE = 12,  // in front of an encrypted entry's data
  MAX_COMMENT_BYTES = 0xFFFF,
};

// The encryption header's bytes in front of the data of an entry with
// these flags.
inline uint32_t EncryptionHeaderSize(uint32_t flags) {
  return (flags & FLAG_ENCRYPTED) ? uint32_t(ENCRYPTION_HEADER_SIZE) : 0u;
}

// A 16- or 32-bit field holding all ones says that the value is in a ZIP64
// record.
constexpr uint32_t ZIP64_MARK_16 = 0xFFFF;
constexpr uint32_t ZIP64_MARK_32 = 0xFFFFFFFF;

// Versions needed to extract: ZIP64 records, and every entry that has one,
// need 4.5.
constexpr uint32_t VERSION_NEEDED_ZIP64 = 45;

// The stub takes a name ending in either separator for a folder.
inline bool IsFolderName(const std::string& name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Why a record could not be read. The fields of a record are filled in
// unless the fault is CUT_SHORT or WRONG_SIGNATURE.
enum class RecordFault {
  NONE,
  CUT_SHORT,  // its signature and fixed part pass the end of the bytes
  WRONG_SIGNATURE,
  TAIL_CUT_SHORT,  // the name, extra field or comment it announces pass the end
};

// An entry's sizes and place with ZIP64 resolved: a 32-bit field that holds
// all ones stands for the next value of the entry's ZIP64 field.
struct EntryValues {
  uint64_t uncompressed = 0, compressed = 0, localOffset = 0;
  uint32_t startDisk = 0;
};

// The ZIP64 end record, which stands in for the end record's fields that
// hold all ones.
struct Zip64End {
  uint64_t at = 0;
  uint32_t disk = 0, centralDisk = 0;
  uint64_t entriesOnDisk = 0, entries = 0, centralSize = 0, centralOffset = 0;
};

// What the local header and the central record share: the fields from
// "version needed" to the extra field's length, and the name after the
// fixed part.
struct EntryFields {
  uint64_t at = 0;  // offset of the signature
  uint32_t versionNeeded = 0, flags = 0, method = 0, dosTime = 0;
  uint32_t crc = 0, compressed = 0, uncompressed = 0;
  uint32_t nameLength = 0, extraLength = 0;
  std::string name;  // set when the name lies in the bytes
  Bytes extra;       // set when the extra field lies in the bytes
  bool Folder() const { return IsFolderName(name); }
  // The method the data is compressed with: for an AES entry, the one
  // named in its AES field.
  uint32_t DataMethod() const { return method == METHOD_AES ? ReadAesField(extra).method : method; }
};

// The bytes in front of an entry's encrypted data that belong with its
// header: the traditional encryption header, or zip AES's salt and
// password verifier.
uint32_t EncryptionHeaderSize(const EntryFields& e);

struct LocalRecord : EntryFields {
  // The header with its name and extra field; the data follows.
  uint64_t Size() const { return uint64_t(LOCAL_HEADER_SIZE) + nameLength + extraLength; }
  uint64_t DataStart() const { return at + Size(); }
  bool NeedsZip64() const { return compressed == ZIP64_MARK_32 || uncompressed == ZIP64_MARK_32; }
};

struct CentralRecord : EntryFields {
  uint32_t versionMadeBy = 0;  // in front of the shared fields
  uint32_t commentLength = 0, startDisk = 0, internalAttributes = 0, externalAttributes = 0, localOffset = 0;
  // The record with its name, extra field and comment.
  uint64_t Size() const { return uint64_t(CENTRAL_HEADER_SIZE) + nameLength + extraLength + commentLength; }
  bool NeedsZip64() const {
    return compressed == ZIP64_MARK_32 || uncompressed == ZIP64_MARK_32 || localOffset == ZIP64_MARK_32 ||
           startDisk == ZIP64_MARK_16;
  }
};

struct EndRecord {
  uint64_t at = 0;
  uint32_t disk = 0, centralDisk = 0, entriesOnDisk = 0, entries = 0;
  uint32_t centralSize = 0, centralOffset = 0, commentLength = 0;
  Bytes comment;              // set when the comment lies in the bytes
  bool zip64Locator = false;  // a ZIP64 locator lies right in front
  uint64_t Size() const { return uint64_t(END_RECORD_SIZE) + commentLength; }
  bool NeedsZip64() const {
    return zip64Locator || disk == ZIP64_MARK_16 || entries == ZIP64_MARK_16 || centralSize == ZIP64_MARK_32 ||
           centralOffset == ZIP64_MARK_32;
  }
};

// How the data descriptor after an entry's data looks, compared with the
// CRC and sizes of the entry's central record.
enum class DescriptorForm {
  CUT_SHORT,  // not even DESCRIPTOR_SIZE bytes left
  SIGNED,     // signature, CRC and sizes: SIGNED_DESCRIPTOR_SIZE bytes
  UNSIGNED,   // CRC and sizes only: DESCRIPTOR_SIZE bytes
  ZIP64,      // signature, CRC and 64-bit sizes
  MISMATCH,   // none of those with the central record's values
};

// Reads records from data[0, size). Offsets are from the start of the data;
// no read goes past its end, whatever the offsets and lengths say.
class ZipReader {
 public:
  ZipReader(const uint8_t* data, uint64_t size) : d_(data), size_(size) {}
  explicit ZipReader(const Bytes& b) : d_(b.data()), size_(b.size()) {}

  uint64_t size() const { return size_; }
  // Whether data[at, at + n) lies in the bytes.
  bool Holds(uint64_t at, uint64_t n) const { return at <= size_ && n <= size_ - at; }
  // Whether a signature `sig` lies whole at `at`.
  bool HasSignature(uint64_t at, uint32_t sig) const { return Holds(at, SIGNATURE_SIZE) && Get32(d_ + at) == sig; }
  // data[at, at + n), which the caller has checked with Holds.
  Bytes Copy(uint64_t at, uint64_t n) const { return Bytes(d_ + at, d_ + at + n); }

  RecordFault Local(uint64_t at, LocalRecord& r) const;
  RecordFault Central(uint64_t at, CentralRecord& r) const;
  RecordFault End(uint64_t at, EndRecord& r) const;
  // The end record: the last signature whose comment fits in the bytes,
  // searched no further back than the longest comment and some padding
  // after it. CUT_SHORT when the bytes are shorter than an end record,
  // WRONG_SIGNATURE when there is none.
  RecordFault FindEnd(EndRecord& r) const;
  // The descriptor at `at` against the entry's CRC and (resolved) sizes.
  DescriptorForm Descriptor(uint64_t at, uint32_t crc, const EntryValues& v) const;
  // The ZIP64 locator in front of the end record `e`: the ZIP64 end
  // record's offset as stored. False when there is none whole.
  bool Zip64Locator(const EndRecord& e, uint64_t& zip64EndAt) const;
  RecordFault Zip64EndRecord(uint64_t at, Zip64End& r) const;

 private:
  // NONE when a record with signature `sig` and a fixed part of `fixed`
  // bytes starts at `at`.
  RecordFault Open(uint64_t at, uint32_t fixed, uint32_t sig) const;
  // Sets the name that follows the fixed part, when it lies in the bytes;
  // TAIL_CUT_SHORT unless all `size` bytes of the record do.
  RecordFault NameAndTail(EntryFields& r, uint32_t fixed, uint64_t size) const;

  const uint8_t* d_;
  uint64_t size_;
};

// The central record's values: the 32-bit fields, or for those holding
// all ones the ZIP64 field's values in their order. False when the ZIP64
// field is missing or too short for the fields that need it.
bool CentralValues(const CentralRecord& c, EntryValues& v);
// The local header's sizes as the stub reads them: when either 32-bit size
// holds all ones, both from a ZIP64 field of 16 or more bytes, else the
// marked ones in order. False when the field is missing or too short.
bool LocalSizes(const LocalRecord& l, EntryValues& v);
// Whether the local header holds a ZIP64 field: the stub then takes the
// data descriptor, if any, for the 24-byte ZIP64 form.
bool HasZip64Field(const EntryFields& e);

// An extra field without its ZIP64 field(s).
Bytes WithoutZip64(const Bytes& extra);
// A ZIP64 field with the given values (in the order the format gives).
Bytes Zip64Field(const uint64_t* values, size_t count);

// Writes into copied records: a local header's CRC and sizes, and where a
// central record says its local header lies.
void SetLocalCrcAndSizes(uint8_t* localHeader, uint32_t crc, uint32_t compressed, uint32_t uncompressed);
void SetCentralLocalPlace(uint8_t* centralRecord, uint32_t disk, uint32_t offset);

// A copied local header (fixed part, name and extra field) with its CRC
// and sizes set: with a ZIP64 field that holds both sizes (the 32-bit ones
// all ones) when a size needs it or `zip64Descriptor` (its data descriptor
// has the ZIP64 form, which the stub knows by that field), without one
// otherwise. A header that has no ZIP64 field and needs none only has the
// fields set.
Bytes LocalWithSizes(const Bytes& header, uint32_t crc, const EntryValues& v, bool zip64Descriptor);
// A copied local header with `field` (id, length and data) added at the
// end of its extra field.
Bytes WithLocalExtraField(const Bytes& header, const Bytes& field);

// Whether the stub must read the entry's stored name in the OEM code page:
// made on DOS or Windows (the central record's host 0, 6, 11 or 14), not
// flagged UTF-8, with bytes outside ASCII, and without a Unicode path field
// (0x7075, version 1) in the local header whose CRC matches the name.
bool NameInOemCodePage(const CentralRecord& c, const LocalRecord& l);

// The name that the stub writes for an entry, read from its local header
// (`flags`, the stored `name`, the `extra` field) the way the stub reads
// it: as it is when the header flags it UTF-8; else the UTF-8 name of a
// Unicode path field (0x7075, version 1) whose CRC-32 matches the stored
// name; else the stored name in the OEM code page when the builder's field
// (ENTRY_EXTRA_ID) marks it so, in the ANSI code page otherwise. The code
// pages are HostUser's (SetNameCodePages), through the conversion that the
// stub's core uses on the host.
struct WrittenName {
  std::string text;     // UTF-8, when the stub can make a name of it
  std::string problem;  // otherwise why not ("is not valid UTF-8", ...)
  bool fromUnicodeField = false;
};
WrittenName EntryWrittenName(uint32_t flags, const std::string& name, const Bytes& extra);
// The code pages that names outside UTF-8 are read in: the system's own on
// Windows; on other systems those of a Western European Windows (1252 and
// 437), which the self-extractor's users may not all have.
void SetNameCodePages();

// A copied central record (with name, extra field and comment) whose
// local header lies at `offset` on disk 0: the values that pass 32 bits go
// into its ZIP64 field, which it loses when none does.
Bytes CentralWithPlace(const Bytes& record, const EntryValues& v, uint64_t offset);

// Appends the end record with its comment; the length written is the
// comment's own (commentLength and zip64Locator are not used).
void AppendEndRecord(Bytes& out, const EndRecord& e);

// Appends the end of an archive whose central directory holds `entries`
// records, `centralSize` bytes at `centralOffset`, written at `at`: the
// ZIP64 end record and its locator where a value passes the end record's
// fields (those fields then hold all ones), then the end record.
void AppendArchiveEnd(Bytes& out, uint64_t at, uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                      const Bytes& comment);

// What the stub can extract. Each throws Failure("<what>: <reason>") at the
// first thing that it cannot: for one entry of a ZIP, its central record
// (a ZIP64 field that does not hold what its record marks, a method other
// than stored or deflated, strong encryption, a stored name the stub
// refuses, a folder entry with data, a symbolic link, a folder whose name
// lacks the trailing "/"); for the whole archive, that it has entries.
void CheckEntrySupported(const CentralRecord& c, const std::string& what);
// What the external attributes say the entry is: a symbolic link (a Unix
// mode), a folder (a Unix mode or the MS-DOS folder attribute).
bool IsSymbolicLink(const CentralRecord& c);
bool IsFolderByAttributes(const CentralRecord& c);
// The same for the name the stub writes for an entry (EntryWrittenName of
// its local header): refused when the stub could not make it or the name
// rules refuse it.
void CheckWrittenName(const LocalRecord& l, const std::string& what);
void CheckArchiveSupported(uint64_t entries, const std::string& what);

}  // namespace mksfx
