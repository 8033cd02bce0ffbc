// Wraps an existing ZIP: every record is parsed and checked, the entries are
// copied in file order, and only the offsets of the central directory and the
// end record change. The stub reads each entry's CRC and sizes from its local
// header, so an entry that left them to a data descriptor (a streamed ZIP)
// gets them copied in from its central record; its data stays the same.
#include <algorithm>

#include "tools/mksfx/archive.h"
#include "tools/mksfx/build_progress.h"

namespace mksfx {
namespace {

struct Reader {
  ZipReader zip;
  const std::string& what;
  Failure Bad(const std::string& why) const { return Failure(what + ": " + why); }
  Failure PastEnd(const char* record) const {
    return Bad(std::string(record) + " reaches past the end of the file (damaged ZIP)");
  }
};

// The entry that the central record `c` (the archive's `index`th) names,
// its local header at `start` checked against it.
WrapEntry PlanEntry(const Reader& r, const CentralRecord& c, size_t index, uint64_t start) {
  const std::string entry = "entry \"" + c.name + "\"";
  WrapEntry w;
  w.centralIndex = index;
  w.start = start;
  LocalRecord l;
  RecordFault fault = r.zip.Local(w.start, l);
  if (fault == RecordFault::CUT_SHORT || fault == RecordFault::TAIL_CUT_SHORT)
    throw r.PastEnd("local header");
  if (fault == RecordFault::WRONG_SIGNATURE)
    throw r.Bad(entry + ": no local header where the central directory points (damaged ZIP)");
  if (l.method != c.method || l.name != c.name || (l.flags & FLAG_ENCRYPTED) != (c.flags & FLAG_ENCRYPTED))
    throw r.Bad(entry + ": local header and central directory disagree (damaged ZIP)");
  if (l.NeedsZip64()) throw r.Bad(entry + " needs ZIP64 (not supported)");
  // The stub knows an AES entry by the field in its local header alone.
  if (c.method == METHOD_AES && !ReadAesField(l.extra).Known())
    throw r.Bad(entry + ": AES encryption (method 99) without its extra field 0x9901 in the local header "
                "(damaged ZIP)");
  w.localHeader = r.zip.Copy(w.start, l.Size());
  w.encrypted = (l.flags & FLAG_ENCRYPTED) != 0;
  w.dataStart = l.DataStart();
  w.dataSize = c.compressed;
  if (!r.zip.Holds(w.dataStart, w.dataSize)) throw r.PastEnd("entry data");
  bool sameFields = l.crc == c.crc && l.compressed == c.compressed && l.uncompressed == c.uncompressed;
  if (!(l.flags & FLAG_DESCRIPTOR)) {
    if (!sameFields)
      throw r.Bad(entry + ": local header and central directory disagree on CRC or sizes (damaged ZIP)");
    return w;
  }
  w.descriptorStart = w.dataStart + w.dataSize;
  switch (r.zip.Descriptor(w.descriptorStart, c)) {
    case DescriptorForm::CUT_SHORT:
      throw r.PastEnd("data descriptor");
    case DescriptorForm::SIGNED:
      w.descriptorSize = SIGNED_DESCRIPTOR_SIZE;
      break;
    case DescriptorForm::UNSIGNED:
      // The stub steps over SIGNED_DESCRIPTOR_SIZE bytes after the data:
      // give the descriptor its optional signature.
      w.descriptorSize = DESCRIPTOR_SIZE;
      w.descriptorNeedsSignature = true;
      break;
    case DescriptorForm::ZIP64:
      throw r.Bad(entry + " has a ZIP64 data descriptor (not supported)");
    case DescriptorForm::MISMATCH:
      throw r.Bad(entry + ": data descriptor does not match the central directory (damaged ZIP)");
  }
  if (!sameFields) {
    SetLocalCrcAndSizes(w.localHeader.data(), c.crc, c.compressed, c.uncompressed);
    w.headerCompleted = true;
  }
  return w;
}

}  // namespace

WrapPlan PlanWrap(const MappedFile& zip, const std::string& what) {
  const Reader r{ZipReader(zip.data(), zip.size()), what};
  WrapPlan plan;
  EndRecord e;
  RecordFault endFault = r.zip.FindEnd(e);
  if (endFault == RecordFault::CUT_SHORT) throw r.Bad("no end of central directory record (not a ZIP)");
  if (endFault != RecordFault::NONE) throw r.Bad("no end of central directory record (not a ZIP, or damaged)");
  CheckEndSupported(e, what);
  if (e.disk != 0 || e.centralDisk != 0 || e.entriesOnDisk != e.entries)
    throw r.Bad("spanned or split archive (not supported)");
  plan.comment = e.comment;

  // Offsets may all be short by a prefix that was put in front of the ZIP
  // (a self-extractor made by concatenation): the central directory tells.
  uint64_t centralStart = e.centralOffset;
  if (e.centralSize > e.at) throw r.Bad("central directory size is larger than the file (damaged ZIP)");
  if (!(centralStart + e.centralSize <= e.at &&
        (e.entries == 0 ? r.zip.Holds(centralStart, SIGNATURE_SIZE) : r.zip.HasSignature(centralStart, SIG_CENTRAL))))
    centralStart = e.at - e.centralSize;
  if (centralStart < e.centralOffset) throw r.Bad("central directory offset is wrong (damaged ZIP)");
  uint64_t shift = centralStart - e.centralOffset;

  uint64_t pos = centralStart;
  for (uint32_t i = 0; i < e.entries; ++i) {
    CentralRecord c;
    RecordFault fault = r.zip.Central(pos, c);
    if (fault == RecordFault::WRONG_SIGNATURE)
      throw r.Bad("central directory record " + std::to_string(i + 1) + " has a bad signature (damaged ZIP)");
    if (fault != RecordFault::NONE) throw r.PastEnd("central directory record");
    CheckEntrySupported(c, what);
    if (c.startDisk != 0) throw r.Bad("spanned or split archive (not supported)");
    plan.entries.push_back(PlanEntry(r, c, i, c.localOffset + shift));
    plan.totalSize += c.uncompressed;
    plan.dataSize += c.compressed;
    plan.central.push_back(r.zip.Copy(pos, c.Size()));
    pos += c.Size();
  }
  if (pos - centralStart != e.centralSize)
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
    SetCentralLocalPlace(summary.central[w.centralIndex].data(), 0, uint32_t(out.Position()));
    out.Write(w.localHeader);
    // In pieces, so that the progress line moves during a large entry.
    for (uint64_t done = 0; done < w.dataSize;) {
      size_t n = size_t(std::min<uint64_t>(w.dataSize - done, 1u << 20));
      out.Write(zip.data() + w.dataStart + done, n);
      done += n;
      if (progress) progress->Bytes(n);
    }
    if (w.descriptorNeedsSignature) {
      uint8_t sig[SIGNATURE_SIZE];
      Put32(sig, SIG_DESCRIPTOR);
      out.Write(sig, SIGNATURE_SIZE);
    }
    if (w.descriptorSize) out.Write(zip.data() + w.descriptorStart, size_t(w.descriptorSize));
    if (w.headerCompleted) ++summary.completedHeaders;
    if (progress) progress->FileDone();
  }
}

}  // namespace mksfx
