// `mksfx --list` and `mksfx --test`: read a self-extractor the way the stub
// does (configuration block by its marker, image CRC, end record, entry
// point, then the archive in file order) and report every mismatch.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include "platform/host_user.h"
#include "platform/platform.h"
#include "base/config.h"
#include "tools/mksfx/entry_encryption.h"
#include "tools/mksfx/archive_names.h"
#include "tools/mksfx/os.h"
#include "tools/mksfx/pe.h"
#include "tools/mksfx/sfx.h"
#include "hostrun/hostrun.h"
#include "codecs/zip_aes.h"

namespace mksfx {
namespace {

// A local header with where its data lies.
struct LocalEntry : LocalRecord {
  const uint8_t* data = nullptr;    // compressed bytes, `packed` long
  uint64_t packed = 0, length = 0;  // the sizes, from a ZIP64 field where marked
};

struct Sfx {
  const uint8_t* d = nullptr;
  uint64_t size = 0;
  // The archive: inside the .exe from archiveStart, or the whole file
  // beside it (CFG_ARCHIVE_BESIDE).
  const uint8_t* zip = nullptr;
  uint64_t zipSize = 0, zipStart = 0;
  std::unique_ptr<MappedFile> beside;
  uint64_t configAt = 0;
  StubConfigRecord cfg{};
  std::vector<std::string> problems;
  void Problem(const std::string& p) { problems.push_back(p); }
};

uint64_t ConfigEnd(const StubConfigRecord& c) { return uint64_t(c.endRecordOffsetHigh) << 32 | c.endRecordOffset; }

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Finds and reads the configuration block; false when there is none.
bool ReadConfig(Sfx& s) {
  static const uint8_t marker[CONFIG_MARKER_SIZE] = {CONFIG_MARKER_BYTES};
  for (uint64_t i = 0; i + sizeof(StubConfigRecord) <= s.size; ++i) {
    const void* hit = std::memchr(s.d + i, marker[0], size_t(s.size - i));
    if (!hit) break;
    i = uint64_t(static_cast<const uint8_t*>(hit) - s.d);
    if (i + sizeof(StubConfigRecord) <= s.size && std::memcmp(s.d + i, marker, sizeof marker) == 0) {
      s.configAt = i;
      std::memcpy(&s.cfg, s.d + i, sizeof s.cfg);
      return true;
    }
  }
  return false;
}

// Walks the archive strictly in file order from archiveStart, as the stub's
// record walker does, and checks the central directory and end record on the
// way. `onEntry` sees every local entry.
void WalkArchive(Sfx& s, const std::function<void(const LocalEntry&)>& onEntry) {
  const ZipReader zip(s.zip, s.zipSize);
  uint64_t pos = s.zipStart;
  std::set<uint64_t> locals;
  uint64_t total = 0, centralCount = 0, centralStart = 0, zip64Entries = 0, zip64CentralOffset = 0;
  const std::string longName = "name longer than " + std::to_string(MAX_NAME_BYTES) + " bytes";
  for (;;) {
    if (!zip.Holds(pos, SIGNATURE_SIZE)) {
      s.Problem("archive: cut short at offset " + std::to_string(pos) + " (no end record)");
      return;
    }
    if (zip.HasSignature(pos, SIG_LOCAL)) {
      LocalEntry e;
      RecordFault fault = zip.Local(pos, e);
      if (fault == RecordFault::CUT_SHORT) return s.Problem("archive: local header cut short");
      EntryValues v;
      if (fault == RecordFault::NONE && !LocalSizes(e, v))
        return s.Problem("entry \"" + e.name + "\": its local header marks ZIP64 sizes without a ZIP64 field");
      e.packed = v.compressed;
      e.length = v.uncompressed;
      if (fault != RecordFault::NONE || !zip.Holds(e.DataStart(), e.packed))
        return s.Problem("archive: entry at offset " + std::to_string(pos) + " reaches past the end");
      if (e.nameLength > MAX_NAME_BYTES) s.Problem("entry \"" + e.name + "\": " + longName);
      e.data = s.zip + e.DataStart();
      locals.insert(pos);
      total += e.length;
      onEntry(e);
      pos = e.DataStart();
      // A folder entry's data is skipped only when it has compressed bytes
      // and no uncompressed ones, as the stub does.
      if (!e.Folder() || (e.length == 0 && e.packed > 0)) pos += e.packed;
      if (e.flags & FLAG_DESCRIPTOR) pos += HasZip64Field(e) ? ZIP64_DESCRIPTOR_SIZE : SIGNED_DESCRIPTOR_SIZE;
    } else if (zip.HasSignature(pos, SIG_CENTRAL)) {
      // Only the fixed part is needed here: a name, extra field or comment
      // cut short leaves the walk short of the end record.
      CentralRecord c;
      if (zip.Central(pos, c) == RecordFault::CUT_SHORT) return s.Problem("archive: central record cut short");
      if (!centralCount) centralStart = pos;
      ++centralCount;
      if (c.nameLength > MAX_NAME_BYTES) s.Problem("central directory: " + longName);
      EntryValues v;
      if (!CentralValues(c, v))
        s.Problem("central directory: record " + std::to_string(centralCount) +
                  " marks ZIP64 values that its ZIP64 field does not hold");
      if (!locals.count(v.localOffset))
        s.Problem("central directory: record " + std::to_string(centralCount) + " points at no local header (offset " +
                  std::to_string(v.localOffset) + ")");
      pos += c.Size();
    } else if (zip.HasSignature(pos, SIG_ZIP64_END)) {
      // The stub steps over the ZIP64 end record and its locator; their
      // values are checked against the records here.
      Zip64End z;
      if (zip.Zip64EndRecord(pos, z) != RecordFault::NONE) return s.Problem("archive: ZIP64 end record cut short");
      if (z.entries != centralCount || z.entriesOnDisk != centralCount ||
          (centralCount && z.centralOffset != centralStart))
        s.Problem("ZIP64 end record: entry count or central directory offset does not match the records");
      zip64Entries = z.entries;
      zip64CentralOffset = z.centralOffset;
      // The record's size counts what follows its signature and that size.
      const uint64_t rest = Get64(s.zip + pos + SIGNATURE_SIZE);
      if (rest > s.zipSize) return s.Problem("archive: ZIP64 end record reaches past the end");
      pos += SIGNATURE_SIZE + 8 + rest;
      if (!zip.HasSignature(pos, SIG_ZIP64_LOCATOR))
        return s.Problem("archive: no ZIP64 locator after the ZIP64 end record");
      pos += ZIP64_LOCATOR_SIZE;
    } else if (zip.HasSignature(pos, SIG_END)) {
      EndRecord e;
      RecordFault fault = zip.End(pos, e);
      if (fault == RecordFault::CUT_SHORT) return s.Problem("archive: end record cut short");
      const uint64_t endAt = uint64_t(s.cfg.endRecordOffsetHigh) << 32 | s.cfg.endRecordOffset;
      if (endAt && endAt != pos)
        s.Problem("end record: found at offset " + std::to_string(pos) + ", the block says " + std::to_string(endAt));
      const uint64_t entries = e.entries == ZIP64_MARK_16 ? zip64Entries : e.entries;
      const uint64_t centralOffset = e.centralOffset == ZIP64_MARK_32 ? zip64CentralOffset : e.centralOffset;
      if (entries != centralCount || (e.entriesOnDisk != ZIP64_MARK_16 && e.entriesOnDisk != centralCount) ||
          centralCount != locals.size())
        s.Problem("end record: entry counts do not match the records");
      if (centralCount && centralOffset != centralStart)
        s.Problem("end record: central directory offset " + std::to_string(centralOffset) +
                  " is not where it starts (" + std::to_string(centralStart) + ")");
      if (fault == RecordFault::TAIL_CUT_SHORT) s.Problem("end record: comment cut short");
      const uint64_t totalSize = uint64_t(s.cfg.totalSizeHigh) << 32 | s.cfg.totalSize;
      if (total != totalSize)
        s.Problem("totalSize is " + std::to_string(totalSize) + ", the entries add up to " + std::to_string(total));
      return;
    } else if (zip.HasSignature(pos, SIG_SINGLE_SEGMENT)) {
      pos += SIGNATURE_SIZE;
    } else {
      return s.Problem("archive: no ZIP record at offset " + std::to_string(pos));
    }
  }
}

// Decrypts, inflates and checks one entry's data; empty when it is sound.
std::string CheckEntryData(const LocalEntry& e, const std::string& password) {
  const uint8_t* p = e.data;
  uint64_t left = e.packed;
  std::unique_ptr<ZipCrypto> crypto;
  std::unique_ptr<ZipAesRecord> aes;
  const AesField aesField = ReadAesField(e.extra);
  const uint8_t* aesCode = nullptr;
  if (e.method == METHOD_AES) {
    if (!aesField.Known()) return "AES encryption (method 99) without a readable extra field 0x9901";
    if (password.empty()) return "encrypted: give --password to check it";
    const uint32_t salt = ZipAesSaltBytes(aesField.strength);
    if (left < uint64_t(salt) + ZIP_AES_VERIFIER_BYTES + ZIP_AES_CODE_BYTES) return "AES data cut short";
    aes.reset(new ZipAesRecord());
    ZipAesStartUp();
    ZipAesBegin(aes.get(), aesField.strength, password.data(), uint32_t(password.size()), p);
    if (ZipAesCheckVerifier(aes.get(), p + salt) != ZIP_AES_OK) return "wrong password";
    p += salt + ZIP_AES_VERIFIER_BYTES;
    left -= salt + ZIP_AES_VERIFIER_BYTES + ZIP_AES_CODE_BYTES;
    aesCode = p + left;
  } else if (e.flags & FLAG_ENCRYPTED) {
    if (password.empty()) return "encrypted: give --password to check it";
    if (left < ENCRYPTION_HEADER_SIZE) return "encryption header cut short";
    crypto.reset(new ZipCrypto(password));
    uint8_t header[ENCRYPTION_HEADER_SIZE];
    std::memcpy(header, p, sizeof header);
    crypto->Decrypt(header, sizeof header);
    uint8_t check = (e.flags & FLAG_DESCRIPTOR) ? uint8_t(e.dosTime >> 8) : uint8_t(e.crc >> 24);
    if (header[ENCRYPTION_HEADER_SIZE - 1] != check) return "wrong password";  // its last byte
    p += sizeof header;
    left -= sizeof header;
  }
  const uint32_t method = e.DataMethod();
  if (method != METHOD_STORED && method != METHOD_DEFLATED)
    return MethodName(method) + " (method " + std::to_string(method) + ")";
  std::vector<uint8_t> in(1 << 16), out(1 << 16);
  z_stream z{};
  if (method == METHOD_DEFLATED && inflateInit2(&z, -MAX_WBITS) != Z_OK) return "zlib: inflateInit2 failed";
  uLong crc = crc32(0, nullptr, 0);
  uint64_t produced = 0;
  int rc = Z_OK;
  bool damaged = false;
  for (;;) {
    size_t n = size_t(std::min<uint64_t>(left, in.size()));
    std::memcpy(in.data(), p, n);
    if (crypto) crypto->Decrypt(in.data(), n);
    if (aes) ZipAesDecrypt(aes.get(), in.data(), uint32_t(n));
    p += n;
    left -= n;
    if (method == METHOD_STORED) {
      crc = crc32(crc, in.data(), uInt(n));
      produced += n;
      if (left == 0) break;
      continue;
    }
    z.next_in = in.data();
    z.avail_in = uInt(n);
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      size_t got = out.size() - z.avail_out;
      crc = crc32(crc, out.data(), uInt(got));
      produced += got;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) damaged = true;
    } while (!damaged && rc != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
    if (damaged || rc == Z_STREAM_END || left == 0) break;
  }
  if (method == METHOD_DEFLATED) inflateEnd(&z);
  if (method == METHOD_DEFLATED && rc != Z_STREAM_END) return "deflate data is damaged or cut short";
  if (aes && ZipAesCheckCode(aes.get(), aesCode) != ZIP_AES_OK)
    return "AES authentication code does not match (damaged data or wrong password)";
  if (produced != e.length) return "size " + std::to_string(produced) + ", header says " + std::to_string(e.length);
  // AE-2 stores CRC 0 and leaves the check to the code.
  if (aes && aesField.version == ZIP_AES_AE2) return "";
  if (uint32_t(crc) != e.crc) return "CRC " + Hex(uint32_t(crc)) + ", header says " + Hex(e.crc);
  return "";
}

// Everything about the image and the configuration block.
void CheckImage(Sfx& s) {
  const StubConfigRecord& c = s.cfg;
  if (c.complete != 0xFFFF)
    s.Problem("configuration: marked incomplete (complete = " + std::to_string(c.complete) + ")");
  static const uint8_t reserved2[10] = {8};
  static const uint8_t zero[10] = {};
  if (std::memcmp(c.reserved1, zero, sizeof c.reserved1) != 0 || std::memcmp(c.reserved2, reserved2, 10) != 0 ||
      std::memcmp(c.reserved3, zero, 2) != 0)
    s.Problem("configuration: reserved bytes differ from 0 / u32 8 / 0");
  if (c.archiveStart > s.size || c.archiveStart < s.configAt + sizeof(StubConfigRecord)) {
    s.Problem("configuration: archiveStart " + std::to_string(c.archiveStart) + " is outside the file");
    return;
  }
  PeImage pe;
  try {
    pe = ParsePe(s.d, s.size, "image");
  } catch (const Failure& f) {
    s.Problem(f.what());
    return;
  }
  if (pe.entryPoint != c.entryPoint)
    s.Problem("entry point: the PE header holds " + Hex(pe.entryPoint) + ", the block says " + Hex(c.entryPoint));
  if (c.imageCrc) {
    uint64_t start = (c.flags & CFG_CRC_SKIPS_PE_HEADER) ? uint64_t(Get32(s.d + 60)) + PE_HEADERS_SKIPPED : 0;
    if (start > c.archiveStart) {
      s.Problem("image CRC: its stretch starts after archiveStart");
    } else {
      uint32_t crc = ImageCrc(s.d, start, c.archiveStart, s.configAt + 8);
      if (crc != c.imageCrc) s.Problem("image CRC: computed " + Hex(crc) + ", stored " + Hex(c.imageCrc));
    }
  }
  if (c.headerOffset) {
    if (c.headerOffset > c.archiveStart || c.archiveStart - c.headerOffset > HEADER_STRINGS_MAX) {
      s.Problem("header strings: the block is not between 1 and 1256 bytes long");
    } else {
      const char* p = reinterpret_cast<const char*>(s.d + c.headerOffset);
      size_t left = c.archiveStart - c.headerOffset;
      // String 2 is read only with CFG_RUN; without it any length is stepped over.
      const size_t limits[5] = {UNZIP_FOLDER_MAX_TEXT,
                                (c.flags & CFG_RUN) ? size_t(RUN_COMMAND_MAX_TEXT) : size_t(0xFFFF),
                                START_PROMPT_SIZE - 1, CAPTION_TEXT_SIZE - 1, INFO_TEXT_SIZE - 1};
      for (int i = 0; i < 5; ++i) {
        size_t n = strnlen(p, left);
        if (n == left) {
          s.Problem("header strings: string " + std::to_string(i + 1) + " has no NUL");
          break;
        }
        if (n > limits[i]) s.Problem("header strings: string " + std::to_string(i + 1) + " is too long");
        p += n + 1;
        left -= n + 1;
      }
    }
  }
  if (c.endRecordOffset && !ZipReader(s.zip, s.zipSize).HasSignature(ConfigEnd(c), SIG_END))
    s.Problem("end record: no end of central directory signature at offset " + std::to_string(c.endRecordOffset));
  if (pe.sections.empty() || pe.sections.back().name != TARVOK_SECTION_NAME) {
    s.Problem("sections: the last section is not " + std::string(TARVOK_SECTION_NAME));
  } else {
    const PeSection& t = pe.sections.back();
    if (c.headerOffset && t.rawOffset != c.headerOffset)
      s.Problem("sections: " + std::string(TARVOK_SECTION_NAME) + " does not start at headerOffset");
    uint64_t rawEnd = uint64_t(t.rawOffset) + t.rawSize;
    if (rawEnd > s.size) s.Problem("sections: the last section reaches past the end of the file");
    // The loader maps VirtualSize bytes of the section (the header strings);
    // the archive beyond them stays in the file.
    if (t.virtualSize == 0 || t.virtualSize > t.rawSize)
      s.Problem("sections: " + std::string(TARVOK_SECTION_NAME) + " has VirtualSize " + std::to_string(t.virtualSize) +
                ", not 1 to its raw size " + std::to_string(t.rawSize));
    if (uint64_t(t.virtualAddress) + t.virtualSize > pe.sizeOfImage)
      s.Problem("sections: SizeOfImage " + Hex(pe.sizeOfImage) + " does not cover the last section");
    // A signature's certificate table is appended after the sections' data;
    // the archive must end in front of it.
    if (pe.certificateSize != 0) {
      uint64_t at = pe.certificateOffset, end = at + pe.certificateSize;
      if (at < rawEnd || end > s.size)
        s.Problem("certificate table: at offset " + std::to_string(at) + ", " + std::to_string(pe.certificateSize) +
                  " bytes, not between the last section and the end of the file");
    }
  }
  uint32_t stored = Get32(s.d + pe.checksumOffset);
  if (stored) {
    PeChecksum sum(pe.checksumOffset);
    sum.Add(s.d, size_t(s.size));
    uint32_t computed = sum.Finish();
    if (computed != stored) s.Problem("PE checksum: computed " + Hex(computed) + ", stored " + Hex(stored));
  }
}

// Where the archive is: the .exe's own bytes from archiveStart, or OUT.zip
// beside OUT.exe from its first byte. Throws when that file is missing.
void OpenArchive(Sfx& s, const std::string& path) {
  if (!(s.cfg.flags & CFG_ARCHIVE_BESIDE)) {
    s.zip = s.d;
    s.zipSize = s.size;
    s.zipStart = s.cfg.archiveStart;
    return;
  }
  const std::string name = BesideArchiveName(path);
  if (!os::Exists(name))
    throw Failure(path + ": its archive is missing: " + name +
                  " holds its files (CFG_ARCHIVE_BESIDE) and must lie beside it under that name");
  s.beside.reset(new MappedFile(name));
  s.zip = s.beside->data();
  s.zipSize = s.beside->size();
  s.zipStart = 0;
}

std::string DateText(uint32_t dos) {
  char b[32];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u", 1980 + (dos >> 25), (dos >> 21) & 15, (dos >> 16) & 31,
                (dos >> 11) & 31, (dos >> 5) & 63);
  return b;
}

}  // namespace

// Disk 1 of a spanned set holds at most the first part of the archive: the
// rest is on the other diskettes, which these checks do not read.
static void RefuseSpannedSet(const Sfx& s, const std::string& path) {
  if (s.cfg.flags & CFG_SPANNED)
    throw Failure(path +
                  ": disk 1 of a spanned diskette set (CFG_SPANNED); --list reads "
                  "single-file self-extractors only, and --test needs the set's folders "
                  "disk1/, disk2/, ... side by side");
}

int ListSelfExtractor(const std::string& path) {
  MappedFile f(path);
  Sfx s;
  s.d = f.data();
  s.size = f.size();
  if (!ReadConfig(s)) throw Failure(path + ": no configuration block (not a self-extractor)");
  RefuseSpannedSet(s, path);
  OpenArchive(s, path);
  const StubConfigRecord& c = s.cfg;
  const std::string where = (c.flags & CFG_ARCHIVE_BESIDE) ? "beside it in " + BesideArchiveName(path) + ", "
                                                           : "at " + std::to_string(c.archiveStart) + ", ";
  std::printf("%s: flags %s, image CRC %s (%s), archive %send record at %llu\n", path.c_str(), Hex(c.flags).c_str(),
              Hex(c.imageCrc).c_str(),
              !c.imageCrc                           ? "not checked"
              : (c.flags & CFG_CRC_SKIPS_PE_HEADER) ? "after the PE headers"
                                                    : "whole image",
              where.c_str(), (unsigned long long)ConfigEnd(c));
  if (c.headerOffset && c.headerOffset <= c.archiveStart && c.archiveStart <= s.size) {
    static const char* const names[5] = {"folder", "run", "prompt", "caption", "info"};
    const char* p = reinterpret_cast<const char*>(s.d + c.headerOffset);
    size_t left = c.archiveStart - c.headerOffset;
    for (int i = 0; i < 5 && left > 0; ++i) {
      size_t n = strnlen(p, left);
      if ((i != 1 || (c.flags & CFG_RUN)) && n)
        std::printf("  %s: \"%s\"\n", names[i], ShownName(std::string(p, n), true).c_str());
      p += std::min(left, n + 1);
      left -= std::min(left, n + 1);
    }
  }
  if (c.flags & CFG_TEMP) std::printf("  unzips into a new temporary folder, removed after the run\n");
  if (c.flags & CFG_SILENT) std::printf("  silent: no window and no box unless started with -noauto\n");
  if (c.flags & CFG_NO_ZONE_MARK) std::printf("  does not pass its Mark-of-the-Web on to the files it writes\n");
  if (AsksForAdministrator(s.d, std::min<uint64_t>(c.headerOffset ? c.headerOffset : c.archiveStart, s.size)))
    std::printf("  asks for administrator rights (requireAdministrator)\n");
  try {
    PeImage pe = ParsePe(s.d, s.size, path);
    if (pe.certificateSize)
      std::printf("  signed: certificate table of %u bytes at %u\n", pe.certificateSize, pe.certificateOffset);
  } catch (const Failure&) {
    // --test names what is wrong with the headers.
  }
  std::printf("%10s %10s %-9s %-15s %-16s %s\n", "Length", "Packed", "Method", "Encryption", "Modified", "Name");
  uint64_t count = 0, length = 0, packed = 0;
  WalkArchive(s, [&](const LocalEntry& e) {
    // The name the stub writes, as text; one it cannot make, with its
    // bytes outside ASCII as \xNN.
    const WrittenName written = EntryWrittenName(e.flags, e.name, e.extra);
    const std::string shown = written.problem.empty() ? ShownName(written.text, true) : ShownName(e.name, false);
    std::string encryption = EncryptionName(e.flags, ReadAesField(e.extra));
    std::printf("%10llu %10llu %-9s %-15s %-16s %s\n", (unsigned long long)e.length, (unsigned long long)e.packed,
                MethodName(e.DataMethod()).c_str(), encryption.empty() ? "-" : encryption.c_str(),
                DateText(e.dosTime).c_str(), shown.c_str());
    ++count;
    length += e.length;
    packed += e.packed;
  });
  std::printf("%10llu %10llu %-9s %-15s %-16s %llu entries\n", (unsigned long long)length, (unsigned long long)packed,
              "", "", "", (unsigned long long)count);
  for (const std::string& p : s.problems) std::fprintf(stderr, "mksfx: %s: %s\n", path.c_str(), p.c_str());
  return s.problems.empty() ? 0 : 1;
}

namespace {

// A run of the stub's extraction core over `path` that tests every entry
// and writes nothing. The strings must outlive the run.
HostRunOptions TestRun(const std::string& path, const std::string& password) {
  HostRunOptions run;
  run.archivePath = path.c_str();
  run.outputFolder = "";
  run.password = password.empty() ? nullptr : password.c_str();
  run.testOnly = true;
  run.overwrite = HOST_OVERWRITE_ALL;
  run.listFiles = false;
  run.printErrors = true;
  return run;
}

// A spanned set read by the stub's own extraction core: a scratch folder
// stands in for the drive, holding links to one diskette folder's files at
// a time, and the diskette prompts swap them as a user would.
struct SpannedDrive {
  std::string drive, stem;
  std::vector<std::string> folders;  // disk1/, disk2/, ...
  size_t inserted = 0;
  unsigned ejections = 0;
  static SpannedDrive* current;

  void Insert(size_t disk) {
    for (const char* ext : {".EXE", ".ZIP"}) {
      std::string link = drive + "/" + stem + ext, target = folders[disk] + "/" + stem + ext;
      // The core may still hold the last diskette's file open, and Windows
      // keeps the name of an open file taken even once it is removed: the
      // file is renamed out of the way first.
      std::string ejected = drive + "/ejected" + std::to_string(++ejections);
      if (os::Rename(link, ejected)) os::RemoveFile(ejected);
      if (os::Readable(target) && !os::LinkOrCopy(target, link))
        throw Failure(link + ": cannot link the diskette's file");
    }
    inserted = disk;
  }
  static bool Label(const char*, char* label, uint32_t size) {
    std::snprintf(label, size, "PKBACK# %03u", unsigned(current->inserted + 1));
    return true;
  }
  static int Answer(const char* text, const char* caption, unsigned flags) {
    std::string t = text;
    size_t at = t.find("disk number ");
    if (at == std::string::npos) at = t.find("insert disk ");
    if (at == std::string::npos) {
      std::fprintf(stderr, "%s: %s\n", caption, text);
      return (flags & 0xF) == BOX_YESNO ? ANSWER_NO : ANSWER_OK;
    }
    long disk = std::strtol(t.c_str() + at + 12, nullptr, 10);
    bool have = disk >= 1 && size_t(disk) <= current->folders.size();
    if (!have) std::fprintf(stderr, "mksfx: the set has no disk %ld\n", disk);
    // Called from inside the extraction core, which no exception may cross:
    // a diskette that cannot be inserted counts as one the set does not
    // have.
    try {
      if (have) current->Insert(size_t(disk - 1));
    } catch (const Failure& f) {
      std::fprintf(stderr, "mksfx: %s\n", f.what());
      have = false;
    }
    if ((flags & 0xF) == BOX_ABORTRETRYIGNORE) return have ? ANSWER_RETRY : ANSWER_ABORT;
    return have ? ANSWER_OK : ANSWER_CANCEL;
  }
};
SpannedDrive* SpannedDrive::current;

// Runs the set whose disk 1 is `path` (FOLDER/disk1/NAME.EXE); returns the
// host run's code, or -1 when the path is not laid out as a set.
int RunSpannedSet(const std::string& path, const std::string& password, int* files) {
  size_t slash = os::LastSeparator(path);
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t cut = folder.size() >= 5 ? folder.size() - 5 : std::string::npos;
  if (cut == std::string::npos || folder.compare(cut, 5, "disk1") != 0 ||
      (cut > 0 && !os::IsSeparator(folder[cut - 1])))
    return -1;
  SpannedDrive d;
  size_t dot = name.rfind('.');
  d.stem = dot == std::string::npos ? name : name.substr(0, dot);
  for (unsigned i = 1;; ++i) {
    std::string f = folder.substr(0, cut) + "disk" + std::to_string(i);
    if (!os::Exists(f)) break;
    d.folders.push_back(os::FullPath(f));
  }
  if (!os::MakeUniqueFolder(os::TempFolder() + "mksfx-drive-", d.drive))
    throw Failure("cannot make a scratch folder for the diskette drive");
  SpannedDrive::current = &d;
  int rc = HOST_RUN_NO_INPUT;
  try {
    d.Insert(0);
    std::string self = d.drive + "/" + d.stem + ".EXE";
    HostRunOptions run = TestRun(self, password);
    run.answerBox = SpannedDrive::Answer;
    HostUserRecord saved = HostUser;
    HostUser.volumeLabel = SpannedDrive::Label;
    rc = HostRunExtraction(run, files);
    HostUser = saved;
  } catch (...) {
    rc = HOST_RUN_NO_INPUT;
  }
  for (const char* ext : {".EXE", ".ZIP"}) os::RemoveFile(d.drive + "/" + d.stem + ext);
  os::RemoveFolder(d.drive);
  SpannedDrive::current = nullptr;
  return rc;
}

}  // namespace

std::vector<std::string> SelfExtractorProblems(const std::string& path, const std::string& password,
                                               uint64_t* entryCount) {
  MappedFile f(path);
  Sfx s;
  s.d = f.data();
  s.size = f.size();
  if (!ReadConfig(s)) throw Failure(path + ": no configuration block (not a self-extractor)");
  RefuseSpannedSet(s, path);
  OpenArchive(s, path);
  CheckImage(s);
  uint64_t entries = 0;
  WalkArchive(s, [&](const LocalEntry& e) {
    ++entries;
    if (e.Folder()) return;
    std::string p = CheckEntryData(e, password);
    if (!p.empty()) s.Problem("entry \"" + e.name + "\": " + p);
  });
  // The stub's own start-up checks and extraction run, writing nothing;
  // the names it would write must not collide on Windows.
  HostRunOptions run = TestRun(path, password);
  std::vector<std::string> written;
  run.context = &written;
  run.fileSeen = [](const char* name, void* names) { static_cast<std::vector<std::string>*>(names)->push_back(name); };
  int rc = HostRunExtraction(run);
  if (rc != EXIT_UNZIPPED) s.Problem("the stub's extraction run failed (code " + std::to_string(rc) + ")");
  const std::string collision = NameCollision(written);
  if (!collision.empty()) s.Problem(collision);
  if (entryCount) *entryCount = entries;
  return s.problems;
}

int TestSelfExtractor(const std::string& path, const std::string& password, bool quiet) {
  {
    MappedFile f(path);
    Sfx s;
    s.d = f.data();
    s.size = f.size();
    if (!ReadConfig(s)) throw Failure(path + ": no configuration block (not a self-extractor)");
    if (s.cfg.flags & CFG_SPANNED) {
      // The stub's own start-up and extraction run over the whole set.
      int files = 0;
      int rc = RunSpannedSet(path, password, &files);
      if (rc < 0) RefuseSpannedSet(s, path);
      if (rc != EXIT_UNZIPPED) {
        std::fprintf(stderr, "mksfx: %s: the stub's extraction run over the set failed (code %d)\n", path.c_str(), rc);
        return 1;
      }
      if (!quiet) std::printf("%s: OK (spanned set, %d files)\n", path.c_str(), files);
      return 0;
    }
  }
  uint64_t entries = 0;
  const std::vector<std::string> problems = SelfExtractorProblems(path, password, &entries);
  for (const std::string& p : problems) std::fprintf(stderr, "mksfx: %s: %s\n", path.c_str(), p.c_str());
  if (!problems.empty()) {
    std::fprintf(stderr, "mksfx: %s: %zu problem(s) found\n", path.c_str(), problems.size());
    return 1;
  }
  if (!quiet) std::printf("%s: OK (%llu entries)\n", path.c_str(), (unsigned long long)entries);
  return 0;
}

}  // namespace mksfx
