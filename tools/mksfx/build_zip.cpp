// Builds the archive from files and folders: a sorted walk, then one local
// record per entry, compressed with zlib and optionally encrypted.
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <utility>

#include "tools/mksfx/archive.h"
#include "tools/mksfx/entry_encryption.h"
#include "tools/mksfx/archive_names.h"
#include "tools/mksfx/build_progress.h"
#include "codecs/zip_aes.h"

namespace mksfx {
namespace {

constexpr size_t CHUNK = 1 << 18;

struct Walker {
  const os::FileId* skip;
  std::vector<InputItem>* items;
  std::set<os::FileId> open;  // folders on the current path

  void Add(const std::string& path, const std::string& name) {
    os::FileInfo st;
    if (!os::Stat(path, st)) throw Failure(path + ": " + os::ErrorText());
    if (skip && st.id == *skip) return;
    if (st.kind == os::FileKind::FILE) {
      items->push_back({name, path, false, st.mtime, st.size});
    } else if (st.kind == os::FileKind::FOLDER) {
      AddFolder(path, name + "/", st);
    } else {
      throw Failure(path + ": not a regular file or folder");
    }
  }

  // `prefix` is the folder's entry name with its "/" ("" for its contents
  // only). Links are followed, so a folder met again on its own path is a
  // loop: it is known by its id, whatever name led to it.
  void AddFolder(const std::string& path, const std::string& prefix, const os::FileInfo& st) {
    if (!open.insert(st.id).second) throw Failure(path + ": folder loop (a link to its own parent)");
    std::vector<std::string> children;
    if (!os::ListFolder(path, children)) throw Failure(path + ": " + os::ErrorText());
    std::string base = path.empty() || os::IsSeparator(path.back()) ? path : path + "/";
    size_t before = items->size();
    for (const std::string& c : children) Add(base + c, prefix + c);
    // Only empty folders get an entry of their own; the others are created
    // on the way to their files.
    if (items->size() == before && !prefix.empty()) items->push_back({prefix, path, true, st.mtime, 0});
    open.erase(st.id);
  }
};

// Characters that no Windows file name may hold, besides those that
// EntryNameProblem refuses for every entry.
std::string HostNameProblem(const std::string& name) {
  std::string p = EntryNameProblem(name);
  if (!p.empty()) return p;
  std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  for (char c : body)
    if (std::string("\\<>\"|?*").find(c) != std::string::npos)
      return std::string("holds the character '") + c + "', which Windows file names cannot";
  return "";
}

void Append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

struct Record {
  uint32_t versionNeeded, flags, method, dosTime, crc, compressed, uncompressed;
};

// The fields that the local and the central header share, from "version
// needed" to the name's length.
void AppendRecordFields(Bytes& h, const Record& r, const std::string& name) {
  Append16(h, r.versionNeeded);
  Append16(h, r.flags);
  Append16(h, r.method);
  Append32(h, r.dosTime);
  Append32(h, r.crc);
  Append32(h, r.compressed);
  Append32(h, r.uncompressed);
  Append16(h, uint32_t(name.size()));
}

Bytes LocalHeader(const Record& r, const std::string& name, const Bytes& extra) {
  Bytes h;
  Append32(h, SIG_LOCAL);
  AppendRecordFields(h, r, name);
  Append16(h, uint32_t(extra.size()));
  Append(h, name);
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

// AES-encrypted entries need version 5.1 to be extracted.
constexpr uint32_t VERSION_NEEDED_AES = 51;

// The AES extra field of an entry whose data is compressed with `method`.
Bytes AesExtraField(uint32_t strength, uint32_t method) {
  Bytes f;
  Append16(f, EXTRA_AES);
  Append16(f, AES_EXTRA_DATA_SIZE);
  Append16(f, ZIP_AES_AE2);
  Append16(f, AES_VENDOR);
  f.push_back(uint8_t(strength));
  Append16(f, method);
  return f;
}

// The bytes that encryption adds to an entry's data.
uint64_t EncryptionOverhead(const CompressOptions& o) {
  if (o.password.empty()) return 0;
  if (o.encryption == Encryption::TRADITIONAL) return ENCRYPTION_HEADER_SIZE;
  return ZipAesSaltBytes(o.aesStrength) + ZIP_AES_VERIFIER_BYTES + ZIP_AES_CODE_BYTES;
}

Bytes CentralHeader(const Record& r, const std::string& name, bool folder, uint32_t offset, const Bytes& extra) {
  Bytes h;
  Append32(h, SIG_CENTRAL);
  // Made by: version 2.0 with MS-DOS attributes, on "MS-DOS" (0), or on
  // "Win32 VFAT" (14) for a UTF-8 name: Info-ZIP unzip converts names made
  // on MS-DOS from the OEM code page even when bit 11 says UTF-8. Both hosts
  // mean the same attribute bits.
  Append16(h, (r.flags & FLAG_UTF8_NAME) ? 0x0E14 : 20);
  AppendRecordFields(h, r, name);
  Append16(h, uint32_t(extra.size()));
  Append16(h, 0);                     // comment
  Append16(h, 0);                     // disk
  Append16(h, 0);                     // internal attributes
  Append32(h, folder ? 0x10 : 0x20);  // FILE_ATTRIBUTE_DIRECTORY or _ARCHIVE
  Append32(h, offset);
  Append(h, name);
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

class InputStream {
 public:
  explicit InputStream(const std::string& path) : path_(path) {
    if (!file_.Open(path, false)) throw Failure(path + ": " + os::ErrorText());
  }
  size_t Read(uint8_t* p, size_t n) {
    int64_t r = file_.Read(p, n);
    if (r < 0) throw Failure(path_ + ": read failed: " + os::ErrorText());
    return size_t(r);
  }

 private:
  std::string path_;
  os::File file_;
};

// Two buffers of CHUNK bytes, made once: an archive of many small files
// would otherwise spend its time allocating them for every file.
std::vector<uint8_t>& ChunkBuffer(int which) {
  static std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(CHUNK), std::vector<uint8_t>(CHUNK)};
  return buffers[which];
}

// The CRC and size of a file, read once before it is compressed: the
// encryption header's check byte is the CRC's high byte.
std::pair<uint32_t, uint64_t> Measure(const std::string& path) {
  InputStream in(path);
  std::vector<uint8_t>& buf = ChunkBuffer(0);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t size = 0;
  while (size_t n = in.Read(buf.data(), buf.size())) {
    crc = crc32(crc, buf.data(), uInt(n));
    size += n;
  }
  return {uint32_t(crc), size};
}

// Writes the encryption header (when encrypting: the traditional 12 bytes,
// or zip AES's salt and verifier), the entry's data and, with zip AES, the
// authentication code at the output's position; returns the bytes written.
// Throws when the file no longer matches what Measure saw.
uint64_t WriteData(OutputFile& out, const InputItem& item, int method, int level, const CompressOptions& options,
                   uint32_t crc, uint64_t size, Progress* progress) {
  std::unique_ptr<ZipCrypto> crypto;
  std::unique_ptr<ZipAesRecord> aes;
  uint64_t written = 0;
  auto emit = [&](uint8_t* p, size_t n) {
    if (crypto) crypto->Encrypt(p, n);
    if (aes) ZipAesEncrypt(aes.get(), p, uint32_t(n));
    out.Write(p, n);
    written += n;
  };
  const std::string& password = options.password;
  if (!password.empty() && options.encryption == Encryption::TRADITIONAL) {
    crypto.reset(new ZipCrypto(password));
    uint8_t header[ENCRYPTION_HEADER_SIZE];
    if (!os::RandomBytes(header, ENCRYPTION_HEADER_SIZE - 1))
      throw Failure("cannot read random bytes for the encryption header");
    header[ENCRYPTION_HEADER_SIZE - 1] = uint8_t(crc >> 24);  // the check byte
    emit(header, sizeof header);
  } else if (!password.empty()) {
    static const bool started = (ZipAesStartUp(), true);
    (void)started;
    // A fresh salt for every entry: the same password must never give the
    // same key stream twice.
    uint8_t salt[ZIP_AES_MAX_SALT_BYTES];
    const uint32_t saltBytes = ZipAesSaltBytes(options.aesStrength);
    if (!os::RandomBytes(salt, saltBytes)) throw Failure("cannot read random bytes for the AES salt");
    aes.reset(new ZipAesRecord());
    if (ZipAesBegin(aes.get(), options.aesStrength, password.data(), uint32_t(password.size()), salt) != ZIP_AES_OK)
      throw Failure("AES strength " + std::to_string(options.aesStrength) + " is not one of 1 to 3");
    out.Write(salt, saltBytes);
    out.Write(aes->verifier, ZIP_AES_VERIFIER_BYTES);
    written += saltBytes + ZIP_AES_VERIFIER_BYTES;
  }

  InputStream in(item.path);
  std::vector<uint8_t>&buf = ChunkBuffer(0), &packed = ChunkBuffer(1);
  uLong check = crc32(0, nullptr, 0);
  uint64_t seen = 0;
  z_stream z{};
  if (method == 8 && deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Failure("zlib: deflateInit2 failed");
  struct End {
    z_stream* z;
    bool on;
    ~End() {
      if (on) deflateEnd(z);
    }
  } end{&z, method == 8};
  for (;;) {
    size_t n = in.Read(buf.data(), buf.size());
    check = crc32(check, buf.data(), uInt(n));
    seen += n;
    if (progress) progress->Bytes(n);
    if (method == 0) {
      if (n == 0) break;
      emit(buf.data(), n);
      continue;
    }
    z.next_in = buf.data();
    z.avail_in = uInt(n);
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = packed.data();
      z.avail_out = uInt(packed.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw Failure("zlib: deflate failed");
      emit(packed.data(), packed.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) {
      if (rc != Z_STREAM_END) throw Failure("zlib: deflate did not finish");
      break;
    }
  }
  if (seen != size || uint32_t(check) != crc) throw Failure(item.path + ": changed while it was being read");
  if (aes) {
    uint8_t code[ZIP_AES_CODE_BYTES];
    ZipAesEnd(aes.get(), code);
    out.Write(code, sizeof code);
    written += sizeof code;
  }
  return written;
}

}  // namespace

uint32_t DosDateTime(time_t t) {
  time_t even = (t + 1) & ~time_t(1);
  struct tm lt;
  if (!os::LocalTime(even, lt) || lt.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
  if (lt.tm_year > 207) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  return (uint32_t(lt.tm_year - 80) << 25) | (uint32_t(lt.tm_mon + 1) << 21) | (uint32_t(lt.tm_mday) << 16) |
         (uint32_t(lt.tm_hour) << 11) | (uint32_t(lt.tm_min) << 5) | uint32_t(lt.tm_sec / 2);
}

uint64_t InputBytes(const std::vector<InputItem>& items) {
  uint64_t total = 0;
  for (const InputItem& item : items) total += item.size;
  return total;
}

std::vector<InputItem> CollectInputs(const std::vector<std::string>& paths, const os::FileId* skip) {
  std::vector<InputItem> items;
  Walker w{skip, &items, {}};
  for (const std::string& path : paths) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && os::IsSeparator(trimmed.back())) trimmed.pop_back();
    size_t slash = os::LastSeparator(trimmed);
    std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    os::FileInfo st;
    if (!os::Stat(path, st)) throw Failure(path + ": " + os::ErrorText());
    if (st.kind == os::FileKind::FOLDER) {
      bool contentsOnly = os::IsSeparator(path.back()) || last == "." || last == "..";
      w.AddFolder(path, contentsOnly ? "" : last + "/", st);
    } else {
      w.Add(path, last);
    }
  }
  std::sort(items.begin(), items.end(), [](const InputItem& a, const InputItem& b) { return a.name < b.name; });
  for (size_t i = 0; i < items.size(); ++i) {
    // Names are stored as UTF-8 (general purpose bit 11); bytes in another
    // character set cannot be told apart from it, so they are refused.
    if (!IsUtf8(items[i].name))
      throw Failure("entry name \"" + ShownName(items[i].name, false) + "\" is not valid UTF-8 (" +
                    ShownName(items[i].path, false) + "): file names must be UTF-8; rename the file");
    std::string problem = HostNameProblem(items[i].name);
    if (!problem.empty()) throw Failure("entry name \"" + items[i].name + "\" " + problem);
    if (i > 0 && items[i].name == items[i - 1].name)
      throw Failure("entry name \"" + items[i].name + "\" comes from two paths: " + items[i - 1].path + " and " +
                    items[i].path);
  }
  if (items.empty()) throw Failure("nothing to add: no files or folders found");
  return items;
}

void WriteBuiltEntries(OutputFile& out, const std::vector<InputItem>& items, const CompressOptions& options,
                       ArchiveSummary& summary, Progress* progress) {
  for (const InputItem& item : items) {
    uint64_t start = out.Position();
    Record r{};
    r.dosTime = DosDateTime(item.mtime);
    // Bit 11: the name is UTF-8. ASCII names go without it, as every
    // reader takes them the same either way.
    const uint32_t nameFlag = HasNonAscii(item.name) ? uint32_t(FLAG_UTF8_NAME) : 0u;
    if (item.folder) {
      r.versionNeeded = 20;
      r.flags = nameFlag;
      out.Write(LocalHeader(r, item.name, Bytes()));
      summary.central.push_back(CentralWithPlace(CentralHeader(r, item.name, true, 0, Bytes()), EntryValues(), start));
      if (progress) progress->FileDone();
      continue;
    }
    auto measured = Measure(item.path);
    r.crc = measured.first;
    bool encrypt = !options.password.empty();
    bool aes = encrypt && options.encryption == Encryption::AES;
    r.flags = (encrypt ? uint32_t(FLAG_ENCRYPTED) : 0u) | nameFlag;
    uint64_t stored = measured.second + EncryptionOverhead(options);
    // Deflate is kept only when it is smaller than storing, so `stored`
    // bounds the compressed size: a file that may pass 32 bits gets a ZIP64
    // field in its local header, before its data is written.
    const bool zip64 = stored >= ZIP64_MARK_32;
    const uint64_t zip64Sizes[2] = {0, 0};
    // Neither field's length depends on the values it holds.
    const uint64_t extraSize = (aes ? AesExtraField(options.aesStrength, METHOD_STORED).size() : 0) +
                               (zip64 ? Zip64Field(zip64Sizes, 2).size() : 0);
    uint64_t dataStart = start + LOCAL_HEADER_SIZE + item.name.size() + extraSize;
    out.Seek(dataStart);
    uint64_t written = 0;
    r.method = 0;
    bool tried = options.level > 0 && measured.second > 0;
    if (tried) {
      written = WriteData(out, item, 8, options.level, options, r.crc, measured.second, progress);
      r.method = 8;
      if (written >= stored) {  // deflate did not help: store instead
        out.Truncate(dataStart);
        r.method = 0;
      }
    }
    // Stored after a deflate attempt, the file's bytes were counted already.
    if (r.method == 0)
      written = WriteData(out, item, 0, 0, options, r.crc, measured.second, tried ? nullptr : progress);
    r.versionNeeded = (r.method == 8 || encrypt) ? 20 : 10;
    EntryValues values;
    values.uncompressed = measured.second;
    values.compressed = written;
    Bytes extra;
    if (zip64) {
      const uint64_t sizes[2] = {values.uncompressed, values.compressed};
      extra = Zip64Field(sizes, 2);
      r.uncompressed = r.compressed = ZIP64_MARK_32;
      r.versionNeeded = VERSION_NEEDED_ZIP64;
    } else {
      r.uncompressed = uint32_t(values.uncompressed);
      r.compressed = uint32_t(values.compressed);
    }
    Bytes centralExtra;
    if (aes) {
      // AE-2: method 99 names the AES field, which names the real method;
      // the CRC is 0, the authentication code checks the data instead.
      centralExtra = AesExtraField(options.aesStrength, r.method);
      extra.insert(extra.end(), centralExtra.begin(), centralExtra.end());
      r.method = METHOD_AES;
      r.crc = 0;
      r.versionNeeded = std::max(r.versionNeeded, VERSION_NEEDED_AES);
    }
    uint64_t end = out.Position();
    out.Seek(start);
    out.Write(LocalHeader(r, item.name, extra));
    out.Seek(end);
    // The central record gets its own ZIP64 field, for the values that need
    // one (the offset among them).
    Record c = r;
    c.compressed = uint32_t(std::min<uint64_t>(values.compressed, ZIP64_MARK_32));
    c.uncompressed = uint32_t(std::min<uint64_t>(values.uncompressed, ZIP64_MARK_32));
    summary.central.push_back(CentralWithPlace(CentralHeader(c, item.name, false, 0, centralExtra), values, start));
    summary.totalSize += measured.second;
    if (progress) progress->FileDone();
  }
}

void WriteCentralAndEnd(OutputFile& out, ArchiveSummary& summary) {
  uint64_t centralStart = out.Position();
  for (const Bytes& c : summary.central) out.Write(c);
  uint64_t centralSize = out.Position() - centralStart;
  Bytes records;
  AppendArchiveEnd(records, out.Position(), summary.central.size(), centralSize, centralStart, summary.comment);
  // The end record comes last, after the ZIP64 records if there are any.
  summary.endRecordOffset = out.Position() + records.size() - END_RECORD_SIZE - summary.comment.size();
  out.Write(records);
  summary.end = out.Position();
}

}  // namespace mksfx
