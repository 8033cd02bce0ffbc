// Spanned sets: the archive laid out over diskettes of a given size, one
// folder per diskette (disk1/, disk2/, ...), or the parts of a split
// archive made by another tool laid out one part per diskette.
//
// The stub reads a set strictly in sequence and needs every record's
// signature and fixed header, the entry name and the encryption header (or
// zip AES's salt and verifier) whole in one diskette's file; entry data may
// run on into the next file. The
// central directory records carry the disk each local header lies on and its
// offset inside that disk's file, and the end record lies whole on the last
// diskette, as in any split ZIP.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>

#include "base/config.h"
#include "tools/mksfx/os.h"
#include "tools/mksfx/pe.h"
#include "tools/mksfx/sfx.h"

namespace mksfx {
namespace {

// A split archive's first part starts with its marker; so does disk 1's
// .ZIP file.
constexpr uint32_t SPLIT_MARKER_SIZE = SIGNATURE_SIZE;

// Disk 1's self-extractor: stub, header strings and `part` (the first part
// of the archive with .EXE names, nothing with .ZIP names), padded to the
// file alignment, with the configuration block, image CRC and checksum.
Bytes MakeDiskOneImage(const BuildOptions& o, const StubImage& s, const Bytes& part, uint32_t flags,
                       uint64_t totalSize) {
  uint64_t end = s.archiveStart + part.size();
  uint64_t fileEnd = AlignUp(end, s.pe.fileAlignment);
  if (fileEnd > MAX_OUTPUT_SIZE) throw Failure("disk 1's self-extractor would pass 4 GiB");
  Bytes image(size_t(fileEnd), 0);
  std::copy(s.stub.begin(), s.stub.end(), image.begin());
  std::copy(s.strings.begin(), s.strings.end(), image.begin() + ptrdiff_t(s.headerOffset));
  std::copy(part.begin(), part.end(), image.begin() + ptrdiff_t(s.archiveStart));
  AddSection(s.pe, image.data(), uint32_t(s.headerOffset), uint32_t(end - s.headerOffset), uint32_t(s.strings.size()));
  Put32(image.data() + s.pe.checksumOffset, 0);
  // The end record is on the last diskette: disk 1 records none.
  PlaceConfig(o, s, image.data(), flags, 0, totalSize);
  if (!(o.wholeImageCrc && o.imageCrc)) {
    PeChecksum sum(s.pe.checksumOffset);
    sum.Add(image.data(), image.size());
    Put32(image.data() + s.pe.checksumOffset, sum.Finish());
  }
  return image;
}

// One stretch of the archive stream, placed as a whole (`whole`) or
// allowed to run on into the next diskette.
struct Piece {
  uint64_t start, size;
  bool whole;
  int central = -1;  // index of the central record that starts here
  int local = -1;    // index of the central record whose local header starts here
};

struct Placement {
  std::vector<Bytes> disks;    // the archive bytes on each diskette
  std::vector<uint32_t> base;  // file offset of disks[i]'s first byte
};

// Lays the pieces out; `capacity` is the room for archive bytes on each
// diskette (index 0: disk 1). Records where every local and central record
// lands.
struct Layout {
  uint64_t firstCapacity, capacity;
  uint64_t firstBase;   // where the archive starts inside disk 1's file
  uint64_t firstAlign;  // disk 1's file ends on a multiple of this
  Placement out;
  std::vector<std::pair<uint32_t, uint32_t>> localAt;  // disk, offset
  std::vector<std::pair<uint32_t, uint32_t>> centralAt;

  uint64_t Room() const {
    uint64_t cap = out.disks.size() == 1 ? firstCapacity : capacity;
    return cap - out.disks.back().size();
  }
  void NewDisk() {
    if (out.disks.size() == 1 && firstAlign > 1) {
      // Zero padding between records: the stub passes over 4-byte groups
      // that match no signature and drops a short last group.
      Bytes& d = out.disks.back();
      d.resize(size_t(AlignUp(firstBase + d.size(), firstAlign) - firstBase), 0);
    }
    if (out.disks.size() >= 0xFFFE) throw Failure("--span: more than 65534 diskettes");
    out.disks.emplace_back();
    out.base.push_back(0);
  }
  void Place(const uint8_t* stream, const Piece& p) {
    if (p.whole) {
      if (p.size > capacity)
        throw Failure("--span: a record of " + std::to_string(p.size) +
                      " bytes (a local header with its name and extra field, or a central record) "
                      "does not fit on one diskette");
      if (p.size > Room()) NewDisk();
    }
    uint32_t disk = uint32_t(out.disks.size() - 1);
    uint32_t offset = uint32_t(out.base.back() + out.disks.back().size());
    if (p.local >= 0) localAt[size_t(p.local)] = {disk, offset};
    if (p.central >= 0) centralAt[size_t(p.central)] = {disk, offset};
    uint64_t done = 0;
    while (done < p.size) {
      if (Room() == 0) NewDisk();
      uint64_t n = std::min(Room(), p.size - done);
      Bytes& d = out.disks.back();
      d.insert(d.end(), stream + p.start + done, stream + p.start + done + n);
      done += n;
    }
  }
};

uint64_t ParseSize(const std::string& text) {
  size_t used = 0;
  unsigned long long n = 0;
  try {
    n = std::stoull(text, &used, 10);
  } catch (...) {
    used = 0;
  }
  std::string unit = text.substr(used);
  uint64_t scale = unit.empty() ? 1 : unit == "k" || unit == "K" ? 1024 : unit == "m" || unit == "M" ? 1048576 : 0;
  if (!used || !scale || n == 0 || n > 0xFFFFFFFFull / scale)
    throw Failure("--span: expected a size in bytes, with k or m for KiB or MiB, got '" + text + "'");
  return n * scale;
}

// The folder that holds the diskette folders, and the set's file names.
struct SetNames {
  std::string dir, stem;
  std::string Folder(size_t disk) const { return dir + "disk" + std::to_string(disk + 1); }
  std::string File(size_t disk, const char* ext) const { return Folder(disk) + "/" + stem + ext; }
};

SetNames NamesOf(const std::string& output) {
  SetNames n;
  size_t slash = os::LastSeparator(output);
  n.dir = slash == std::string::npos ? "" : output.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  size_t dot = base.rfind('.');
  n.stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  if (n.stem.empty()) throw Failure("-o: no file name");
  return n;
}

void WriteFileAt(const std::string& path, const Bytes& bytes) {
  OutputFile f(path);
  f.Write(bytes);
  f.Commit();
}

// Writes the diskette folders, removes what an earlier set of the same
// name left on diskettes beyond the last one, and prints each diskette's
// label.
void WriteSet(const BuildOptions& o, const SetNames& names, const Bytes& exe, const std::vector<Bytes>& files,
              bool exeNames) {
  for (size_t i = 0; i < files.size(); ++i) {
    std::string folder = names.Folder(i);
    if (!os::EnsureFolder(folder)) throw Failure(folder + ": cannot create the diskette folder");
  }
  for (size_t i = files.size(); os::Exists(names.Folder(i)); ++i) {
    os::RemoveFile(names.File(i, ".EXE"));
    os::RemoveFile(names.File(i, ".ZIP"));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    // A file left from an earlier set under the other extension would be
    // copied to the diskette along with this one.
    if (exeNames || i > 0) os::RemoveFile(names.File(i, exeNames ? ".ZIP" : ".EXE"));
    WriteFileAt(names.File(i, exeNames ? ".EXE" : ".ZIP"), exeNames && i == 0 ? exe : files[i]);
  }
  if (!exeNames) WriteFileAt(names.File(0, ".EXE"), exe);
  if (o.quiet) return;
  for (size_t i = 0; i < files.size(); ++i) {
    char label[16];
    std::snprintf(label, sizeof label, "PKBACK# %03u", unsigned(i + 1));
    uint64_t bytes = (exeNames && i == 0 ? exe.size() : files[i].size()) + (!exeNames && i == 0 ? exe.size() : 0);
    std::printf("%s: label \"%s\", %s%s%s, %llu bytes\n", names.Folder(i).c_str(), label,
                i == 0 || exeNames ? (names.stem + ".EXE").c_str() : "", !exeNames && i == 0 ? " and " : "",
                exeNames ? "" : (names.stem + ".ZIP").c_str(), (unsigned long long)bytes);
  }
}

// The parts of a split archive beside `zip`: NAME.z01, NAME.z02, ... and
// NAME.zip last. Empty when there is no NAME.z01.
std::vector<std::string> SplitParts(const std::string& zip) {
  std::vector<std::string> parts;
  size_t dot = zip.rfind('.');
  if (dot == std::string::npos) return parts;
  std::string stem = zip.substr(0, dot);
  bool upper = zip.compare(dot, 4, ".ZIP") == 0;
  for (unsigned i = 1; i < 0xFFFF; ++i) {
    char ext[16];
    std::snprintf(ext, sizeof ext, upper ? ".Z%02u" : ".z%02u", i);
    if (!os::Exists(stem + ext)) break;
    parts.push_back(stem + ext);
  }
  if (!parts.empty()) parts.push_back(zip);
  return parts;
}

// Checks a split archive part by part as the stub reads it and returns the
// total of the uncompressed sizes. Local headers whose CRC and sizes were
// left to a data descriptor get them from the central directory, in place.
uint64_t CheckSplitArchive(std::vector<Bytes>& parts, const std::string& what, uint32_t& flags, bool quiet) {
  std::vector<uint64_t> base;
  Bytes all;
  for (const Bytes& p : parts) {
    base.push_back(all.size());
    all.insert(all.end(), p.begin(), p.end());
  }
  auto bad = [&](const std::string& why) { return Failure(what + ": " + why); };
  EndRecord e;
  if (ZipReader(parts.back()).FindEnd(e) != RecordFault::NONE)
    throw bad("no end of central directory record in the last part");
  // A set is made for diskettes: its parts and entries stay far below
  // what needs ZIP64, and its records carry none.
  if (e.NeedsZip64()) throw bad("ZIP64 split archive (not supported in a spanned set: split it without ZIP64)");
  if (e.disk + 1 != parts.size())
    throw bad("the end record names " + std::to_string(e.disk + 1) + " parts, " + std::to_string(parts.size()) +
              " were found");
  if (e.centralDisk >= parts.size()) throw bad("central directory on a part that does not exist");
  const ZipReader joined(all);
  uint64_t pos = base[e.centralDisk] + e.centralOffset, total = 0;
  for (uint32_t i = 0; i < e.entries; ++i) {
    CentralRecord c;
    RecordFault fault = joined.Central(pos, c);
    if (fault == RecordFault::CUT_SHORT || fault == RecordFault::WRONG_SIGNATURE)
      throw bad("central directory record " + std::to_string(i + 1) + " is damaged");
    if (fault != RecordFault::NONE) throw bad("central directory record is damaged");
    CheckEntrySupported(c, what);
    if (c.NeedsZip64()) throw bad("entry \"" + c.name + "\" has ZIP64 values (not supported in a spanned set)");
    const std::string entry = "entry \"" + c.name + "\"";
    if (c.startDisk >= parts.size()) throw bad(entry + " starts on a part that does not exist");
    Bytes& part = parts[c.startDisk];
    // Signature, fixed header, name and encryption header are read whole
    // from one diskette's file; the extra field may run on into the next.
    uint64_t need = uint64_t(LOCAL_HEADER_SIZE) + c.nameLength + EncryptionHeaderSize(c);
    const ZipReader inPart(part);
    LocalRecord l;
    fault = inPart.Local(c.localOffset, l);
    if (fault == RecordFault::CUT_SHORT || fault == RecordFault::WRONG_SIGNATURE || !inPart.Holds(c.localOffset, need))
      throw bad(entry + ": its local header does not lie whole in part " + std::to_string(c.startDisk + 1));
    if (l.name != c.name) throw bad(entry + ": local header and central directory disagree");
    CheckWrittenName(l, what);
    if (l.crc != c.crc || l.compressed != c.compressed || l.uncompressed != c.uncompressed) {
      if (!(l.flags & FLAG_DESCRIPTOR)) throw bad(entry + ": local header and central directory disagree");
      SetLocalCrcAndSizes(&part[c.localOffset], c.crc, c.compressed, c.uncompressed);
    }
    if ((c.flags & FLAG_ENCRYPTED) && !(flags & CFG_PASSWORD)) {
      flags |= CFG_PASSWORD;
      if (!quiet)
        std::fprintf(stderr, "mksfx: note: %s holds encrypted entries; the password will be asked for\n", what.c_str());
    }
    total += c.uncompressed;
    pos += c.Size();
  }
  // No entries at all also ends here: the loop had nothing to check.
  CheckArchiveSupported(e.entries, what);
  return total;
}

}  // namespace

bool WantsSpannedSet(const BuildOptions& o) {
  return !o.span.empty() || (!o.zip.empty() && !SplitParts(o.zip).empty());
}

void BuildSpannedSet(const BuildOptions& o) {
  StubImage s = LoadStub(o);
  SetNames names = NamesOf(o.output);
  if (!names.dir.empty() && !os::EnsureFolder(names.dir))
    throw Failure(names.dir + ": cannot create the folder for the diskette folders");
  uint64_t diskSize = o.span.empty() ? 0 : ParseSize(o.span);
  uint32_t flags = o.flags | CFG_SPANNED;

  std::vector<std::string> split = o.zip.empty() ? std::vector<std::string>() : SplitParts(o.zip);
  if (!split.empty()) {
    // One part per diskette, .ZIP names; disk 1 holds the self-extractor
    // (with no archive inside) beside the first part.
    if (o.spanNames == "exe") throw Failure("--span-names exe: the parts of a split archive keep .ZIP names");
    std::vector<Bytes> parts;
    for (const std::string& p : split) parts.push_back(ReadWholeFile(p));
    if (!ZipReader(parts[0]).HasSignature(0, SIG_SPLIT_MARKER))
      throw Failure(split[0] + ": does not start with the split archive marker");
    uint64_t total = CheckSplitArchive(parts, o.zip, flags, o.quiet);
    Bytes exe = MakeDiskOneImage(o, s, Bytes(), flags, total);
    for (size_t i = 0; diskSize && i < parts.size(); ++i)
      if (parts[i].size() + (i == 0 ? exe.size() : 0) > diskSize)
        throw Failure("--span: diskette " + std::to_string(i + 1) + " would need " +
                      std::to_string(parts[i].size() + (i == 0 ? exe.size() : 0)) + " bytes");
    WriteSet(o, names, exe, parts, false);
    return;
  }
  if (!diskSize) throw Failure("--span-names needs --span SIZE");
  bool exeNames = o.spanNames == "exe";
  if (exeNames) flags |= CFG_SPANNED_EXE_NAMES;

  // The archive as one stream, offsets from 0, in a temporary file beside
  // the output.
  Bytes stream;
  ArchiveSummary summary;
  {
    const ArchiveInput input = ReadArchiveInput(o, flags, false);
    OutputFile tmp(names.dir + names.stem + ".stream");
    WriteEntries(tmp, input, o, summary);
    stream.resize(size_t(tmp.Position()));
    for (uint64_t at = 0; at < stream.size();) at += tmp.ReadAt(at, stream.data() + at, size_t(stream.size() - at));
  }
  if (summary.totalSize > 0xFFFFFFFFull) throw Failure("the files add up to more than 4 GiB");

  // Pieces: each local header with its name, extra field and encryption
  // header whole; the data and a data descriptor after it free to run on
  // (the stub steps over the descriptor by a skip, which goes on on the
  // next diskette); each central record whole. Disk 1's padding (with .EXE
  // names) then only ever comes before a record's signature.
  std::vector<std::pair<uint32_t, size_t>> locals;  // offset, central index
  for (size_t i = 0; i < summary.central.size(); ++i) {
    CentralRecord c;
    if (ZipReader(summary.central[i]).Central(0, c) != RecordFault::NONE)
      throw Failure("the archive's central records cannot be read back");
    locals.push_back({c.localOffset, i});
  }
  std::sort(locals.begin(), locals.end());
  const ZipReader inStream(stream);
  std::vector<Piece> pieces;
  for (size_t k = 0; k < locals.size(); ++k) {
    uint64_t at = locals[k].first, next = k + 1 < locals.size() ? locals[k + 1].first : stream.size();
    LocalRecord l;
    RecordFault fault = inStream.Local(at, l);
    uint64_t head = l.Size() + EncryptionHeaderSize(l);
    if (fault != RecordFault::NONE || next < at + head) throw Failure("the archive's records overlap");
    pieces.push_back(Piece{at, head, true, -1, int(locals[k].second)});
    pieces.push_back(Piece{at + head, next - at - head, false});
  }

  Layout lay;
  lay.firstAlign = exeNames ? s.pe.fileAlignment : 1;
  lay.firstBase = exeNames ? s.archiveStart : 0;
  uint64_t exeSize = AlignUp(s.archiveStart, s.pe.fileAlignment);
  uint64_t diskOneEnd = exeNames ? diskSize / s.pe.fileAlignment * s.pe.fileAlignment : diskSize;
  uint64_t diskOneUsed = exeNames ? s.archiveStart : exeSize + SPLIT_MARKER_SIZE;
  if (diskOneEnd <= diskOneUsed + LOCAL_HEADER_SIZE)
    throw Failure("--span: " + std::to_string(diskSize) + " bytes per diskette leave no room on disk 1 beside the " +
                  std::to_string(exeSize) + "-byte self-extractor");
  lay.firstCapacity = diskOneEnd - diskOneUsed;
  lay.capacity = diskSize;
  lay.localAt.resize(summary.central.size());
  lay.centralAt.resize(summary.central.size());
  lay.out.disks.emplace_back();
  lay.out.base.push_back(uint32_t(exeNames ? s.archiveStart : SPLIT_MARKER_SIZE));
  for (const Piece& p : pieces) lay.Place(stream.data(), p);

  // The central directory, in its own order, with each local header's disk
  // and offset.
  Bytes central;
  std::vector<Piece> centralPieces;
  for (size_t i = 0; i < summary.central.size(); ++i) {
    Bytes c = summary.central[i];
    SetCentralLocalPlace(c.data(), lay.localAt[i].first, lay.localAt[i].second);
    Piece p{stream.size() + central.size(), c.size(), true, int(i), -1};
    centralPieces.push_back(p);
    central.insert(central.end(), c.begin(), c.end());
  }
  Bytes withCentral = stream;
  withCentral.insert(withCentral.end(), central.begin(), central.end());
  for (const Piece& p : centralPieces) lay.Place(withCentral.data(), p);
  // The central directory is written in order: its first record is where
  // it starts.
  uint32_t centralDisk = lay.centralAt[0].first, centralOffset = lay.centralAt[0].second;

  uint64_t endSize = END_RECORD_SIZE + summary.comment.size();
  if (endSize > lay.capacity) throw Failure("--span: the archive comment does not fit on one diskette");
  if (endSize > lay.Room()) lay.NewDisk();
  uint32_t lastDisk = uint32_t(lay.out.disks.size() - 1);
  uint32_t onLast = 0;
  for (auto& at : lay.centralAt) onLast += at.first == lastDisk;
  EndRecord e;
  e.disk = lastDisk;
  e.centralDisk = centralDisk;
  e.entriesOnDisk = onLast;
  e.entries = uint32_t(summary.central.size());
  e.centralSize = uint32_t(central.size());
  e.centralOffset = centralOffset;
  e.comment = summary.comment;
  AppendEndRecord(lay.out.disks.back(), e);

  std::vector<Bytes>& disks = lay.out.disks;
  if (!exeNames) {
    Bytes marker;
    Append32(marker, SIG_SPLIT_MARKER);
    disks[0].insert(disks[0].begin(), marker.begin(), marker.end());
  }
  Bytes exe = MakeDiskOneImage(o, s, exeNames ? disks[0] : Bytes(), flags, summary.totalSize);
  WriteSet(o, names, exe, disks, exeNames);
}

}  // namespace mksfx
