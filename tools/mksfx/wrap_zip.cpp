// Wraps an existing ZIP: every record is parsed and checked, the entries are
// copied in file order, and only the offsets of the central directory and the
// end record change. The stub reads each entry's CRC and sizes from its local
// header, so an entry that left them to a data descriptor (a streamed ZIP)
// gets them copied in from its central record; its data stays the same.
#include <algorithm>

#include "tools/mksfx/archive.h"
#include "tools/mksfx/names.h"
#include "tools/mksfx/progress.h"

namespace mksfx {
namespace {

struct Reader {
  const uint8_t* d;
  uint64_t size;
  const std::string& what;
  Failure Bad(const std::string& why) const { return Failure(what + ": " + why); }
  const uint8_t* At(uint64_t pos, uint64_t n, const char* record) const {
    if (pos > size || n > size - pos)
      throw Bad(std::string(record) + " reaches past the end of the file (damaged ZIP)");
    return d + pos;
  }
};

// The end record: the last signature whose comment fits in the file. Bytes
// after the comment (padding) are not part of the archive.
uint64_t FindEndRecord(const Reader& r) {
  if (r.size < END_RECORD_SIZE) throw r.Bad("no end of central directory record (not a ZIP)");
  uint64_t lowest = r.size > END_RECORD_SIZE + 0xFFFF + 4096 ? r.size - END_RECORD_SIZE - 0xFFFF - 4096 : 0;
  for (uint64_t pos = r.size - END_RECORD_SIZE + 1; pos-- > lowest;) {
    if (Get32(r.d + pos) == SIG_END && pos + END_RECORD_SIZE + Get16(r.d + pos + 20) <= r.size)
      return pos;
  }
  throw r.Bad("no end of central directory record (not a ZIP, or damaged)");
}

}  // namespace

WrapPlan PlanWrap(const MappedFile& zip, const std::string& what) {
  Reader r{zip.data(), zip.size(), what};
  WrapPlan plan;
  uint64_t endPos = FindEndRecord(r);
  const uint8_t* e = r.d + endPos;
  if (endPos >= 20 && Get32(r.d + endPos - 20) == SIG_ZIP64_LOCATOR)
    throw r.Bad("ZIP64 archive (not supported: entries and the archive must stay under 4 GiB)");
  uint32_t disk = Get16(e + 4), centralDisk = Get16(e + 6);
  uint32_t onDisk = Get16(e + 8), count = Get16(e + 10);
  uint32_t centralSize = Get32(e + 12), centralOffset = Get32(e + 16);
  if (count == 0xFFFF || centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF)
    throw r.Bad("ZIP64 archive (not supported: entries and the archive must stay under 4 GiB)");
  if (disk != 0 || centralDisk != 0 || onDisk != count)
    throw r.Bad("spanned or split archive (not supported)");
  plan.comment.assign(e + 22, e + 22 + Get16(e + 20));

  // Offsets may all be short by a prefix that was put in front of the ZIP
  // (a self-extractor made by concatenation): the central directory tells.
  uint64_t centralStart = centralOffset;
  if (centralSize > endPos) throw r.Bad("central directory size is larger than the file (damaged ZIP)");
  if (!(centralStart + centralSize <= endPos && centralStart + 4 <= r.size &&
        (count == 0 || Get32(r.d + centralStart) == SIG_CENTRAL)))
    centralStart = endPos - centralSize;
  if (centralStart < centralOffset) throw r.Bad("central directory offset is wrong (damaged ZIP)");
  uint64_t shift = centralStart - centralOffset;

  uint64_t pos = centralStart;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* c = r.At(pos, CENTRAL_HEADER_SIZE, "central directory record");
    if (Get32(c) != SIG_CENTRAL) throw r.Bad("central directory record " + std::to_string(i + 1) + " has a bad signature (damaged ZIP)");
    uint32_t flags = Get16(c + 8), method = Get16(c + 10), crc = Get32(c + 16);
    uint32_t compressed = Get32(c + 20), uncompressed = Get32(c + 24);
    uint32_t nameLen = Get16(c + 28), extraLen = Get16(c + 30), commentLen = Get16(c + 32);
    uint32_t startDisk = Get16(c + 34), localOffset = Get32(c + 42);
    uint64_t recordSize = uint64_t(CENTRAL_HEADER_SIZE) + nameLen + extraLen + commentLen;
    r.At(pos, recordSize, "central directory record");
    std::string name(reinterpret_cast<const char*>(c) + CENTRAL_HEADER_SIZE, nameLen);
    if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF || localOffset == 0xFFFFFFFF ||
        startDisk == 0xFFFF)
      throw r.Bad("entry \"" + name + "\" needs ZIP64 (not supported)");
    if (startDisk != 0) throw r.Bad("spanned or split archive (not supported)");
    if (method != 0 && method != 8)
      throw r.Bad("entry \"" + name + "\" uses compression method " + std::to_string(method) +
                  " (only 0, stored, and 8, deflated, can be extracted)");
    if (flags & 0x40) throw r.Bad("entry \"" + name + "\" uses strong encryption (not supported)");
    std::string problem = EntryNameProblem(name);
    if (!problem.empty()) throw r.Bad("entry name \"" + name + "\" " + problem);

    // The stub steps over a folder entry's data only when it has no
    // uncompressed bytes; any other data would be read as the next record.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\') && uncompressed != 0)
      throw r.Bad("folder entry \"" + name + "\" holds data");
    WrapEntry w;
    w.centralIndex = i;
    w.start = localOffset + shift;
    const uint8_t* l = r.At(w.start, LOCAL_HEADER_SIZE, "local header");
    if (Get32(l) != SIG_LOCAL)
      throw r.Bad("entry \"" + name + "\": no local header where the central directory points (damaged ZIP)");
    uint32_t localFlags = Get16(l + 6);
    uint32_t localNameLen = Get16(l + 26), localExtraLen = Get16(l + 28);
    uint64_t headerSize = uint64_t(LOCAL_HEADER_SIZE) + localNameLen + localExtraLen;
    r.At(w.start, headerSize, "local header");
    if (Get16(l + 8) != method || localNameLen != nameLen ||
        std::memcmp(l + LOCAL_HEADER_SIZE, name.data(), nameLen) != 0 ||
        (localFlags & 1) != (flags & 1))
      throw r.Bad("entry \"" + name + "\": local header and central directory disagree (damaged ZIP)");
    if (Get32(l + 18) == 0xFFFFFFFF || Get32(l + 22) == 0xFFFFFFFF)
      throw r.Bad("entry \"" + name + "\" needs ZIP64 (not supported)");
    w.localHeader.assign(l, l + headerSize);
    w.dataStart = w.start + headerSize;
    w.dataSize = compressed;
    r.At(w.dataStart, w.dataSize, "entry data");
    bool sameFields = Get32(l + 14) == crc && Get32(l + 18) == compressed && Get32(l + 22) == uncompressed;
    if (localFlags & 8) {
      w.descriptorStart = w.dataStart + w.dataSize;
      const uint8_t* dd = r.At(w.descriptorStart, 12, "data descriptor");
      bool signed16 = w.descriptorStart + 16 <= r.size && Get32(dd) == SIG_DESCRIPTOR &&
                      Get32(dd + 4) == crc && Get32(dd + 8) == compressed && Get32(dd + 12) == uncompressed;
      bool plain12 = Get32(dd) == crc && Get32(dd + 4) == compressed && Get32(dd + 8) == uncompressed;
      if (signed16) {
        w.descriptorSize = 16;
      } else if (plain12) {
        // The stub steps over 16 bytes after the data: give the descriptor
        // its optional signature.
        w.descriptorSize = 12;
        w.descriptorNeedsSignature = true;
      } else if (w.descriptorStart + 24 <= r.size && Get32(dd) == SIG_DESCRIPTOR && Get32(dd + 4) == crc) {
        throw r.Bad("entry \"" + name + "\" has a ZIP64 data descriptor (not supported)");
      } else {
        throw r.Bad("entry \"" + name + "\": data descriptor does not match the central directory (damaged ZIP)");
      }
      if (!sameFields) {
        Put32(w.localHeader.data() + 14, crc);
        Put32(w.localHeader.data() + 18, compressed);
        Put32(w.localHeader.data() + 22, uncompressed);
        w.headerCompleted = true;
      }
    } else if (!sameFields) {
      throw r.Bad("entry \"" + name + "\": local header and central directory disagree on CRC or sizes (damaged ZIP)");
    }
    plan.totalSize += uncompressed;
    plan.dataSize += compressed;
    plan.central.emplace_back(c, c + recordSize);
    plan.entries.push_back(std::move(w));
    pos += recordSize;
  }
  if (pos - centralStart != centralSize)
    throw r.Bad("central directory size does not match its records (damaged ZIP)");

  std::sort(plan.entries.begin(), plan.entries.end(),
            [](const WrapEntry& a, const WrapEntry& b) { return a.start < b.start; });
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const WrapEntry& w = plan.entries[i];
    uint64_t end = w.descriptorStart ? w.descriptorStart + w.descriptorSize : w.dataStart + w.dataSize;
    uint64_t limit = i + 1 < plan.entries.size() ? plan.entries[i + 1].start : centralStart;
    if (end > limit) throw r.Bad("entries overlap each other or the central directory (damaged ZIP)");
  }
  return plan;
}

void WriteWrappedEntries(OutputFile& out, const MappedFile& zip, const WrapPlan& plan,
                         ArchiveSummary& summary, Progress* progress) {
  summary.central = plan.central;
  summary.comment = plan.comment;
  summary.totalSize = plan.totalSize;
  for (const WrapEntry& w : plan.entries) {
    Put32(summary.central[w.centralIndex].data() + 42, uint32_t(out.Position()));
    out.Write(w.localHeader);
    // In pieces, so that the progress line moves during a large entry.
    for (uint64_t done = 0; done < w.dataSize;) {
      size_t n = size_t(std::min<uint64_t>(w.dataSize - done, 1u << 20));
      out.Write(zip.data() + w.dataStart + done, n);
      done += n;
      if (progress) progress->Bytes(n);
    }
    if (w.descriptorNeedsSignature) {
      uint8_t sig[4];
      Put32(sig, SIG_DESCRIPTOR);
      out.Write(sig, 4);
    }
    if (w.descriptorSize) out.Write(zip.data() + w.descriptorStart, size_t(w.descriptorSize));
    if (w.headerCompleted) ++summary.completedHeaders;
    if (progress) progress->FileDone();
  }
}

}  // namespace mksfx
