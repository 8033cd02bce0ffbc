// Wraps an existing ZIP: every record is parsed and checked, the entries are
// copied in file order, and only the offsets change: in the central records
// (their ZIP64 fields too), the end record, and the ZIP64 end record and its
// locator where they are needed. The stub reads each entry's CRC and sizes
// from its local header, so an entry that left them to a data descriptor (a
// streamed ZIP) gets them copied in from its central record, in a ZIP64
// field where they need one; its data stays the same.
#include <algorithm>

#include "base/config.h"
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

// The entry that the central record `c` (the archive's `index`th, with
// values `cv`) names, its local header at `start` checked against it.
WrapEntry PlanEntry(const Reader& r, const CentralRecord& c, const EntryValues& cv, size_t index, uint64_t start) {
  const std::string entry = "entry \"" + c.name + "\"";
  WrapEntry w;
  w.centralIndex = index;
  w.start = start;
  LocalRecord l;
  RecordFault fault = r.zip.Local(w.start, l);
  if (fault == RecordFault::CUT_SHORT || fault == RecordFault::TAIL_CUT_SHORT) throw r.PastEnd("local header");
  if (fault == RecordFault::WRONG_SIGNATURE)
    throw r.Bad(entry + ": no local header where the central directory points (damaged ZIP)");
  if (l.method != c.method || l.name != c.name || (l.flags & FLAG_ENCRYPTED) != (c.flags & FLAG_ENCRYPTED))
    throw r.Bad(entry + ": local header and central directory disagree (damaged ZIP)");
  // The stub knows an AES entry by the field in its local header alone.
  if (c.method == METHOD_AES && !ReadAesField(l.extra).Known())
    throw r.Bad(entry +
                ": AES encryption (method 99) without its extra field 0x9901 in the local header "
                "(damaged ZIP)");
  w.encrypted = (l.flags & FLAG_ENCRYPTED) != 0;
  w.dataStart = l.DataStart();
  w.dataSize = cv.compressed;
  if (!r.zip.Holds(w.dataStart, w.dataSize)) throw r.PastEnd("entry data");
  // A streamed entry's local sizes may be zeros or marks without a ZIP64
  // field to resolve them: only its descriptor and central record count.
  EntryValues lv;
  bool localRead = LocalSizes(l, lv);
  bool sameFields = localRead && l.crc == c.crc && lv.compressed == cv.compressed && lv.uncompressed == cv.uncompressed;
  bool zip64Descriptor = false;
  if (!(l.flags & FLAG_DESCRIPTOR)) {
    if (!localRead)
      throw r.Bad(entry +
                  ": its local header marks ZIP64 sizes without a ZIP64 field (0x0001) to hold them "
                  "(damaged ZIP)");
    if (!sameFields) throw r.Bad(entry + ": local header and central directory disagree on CRC or sizes (damaged ZIP)");
  } else {
    w.descriptorStart = w.dataStart + w.dataSize;
    switch (r.zip.Descriptor(w.descriptorStart, c.crc, cv)) {
      case DescriptorForm::CUT_SHORT: throw r.PastEnd("data descriptor");
      case DescriptorForm::SIGNED: w.descriptorSize = SIGNED_DESCRIPTOR_SIZE; break;
      case DescriptorForm::UNSIGNED:
        // The stub steps over SIGNED_DESCRIPTOR_SIZE bytes after the data:
        // give the descriptor its optional signature.
        w.descriptorSize = DESCRIPTOR_SIZE;
        w.descriptorNeedsSignature = true;
        break;
      case DescriptorForm::ZIP64:
        // The stub steps over ZIP64_DESCRIPTOR_SIZE bytes when the local
        // header has a ZIP64 field: LocalWithSizes keeps or adds one.
        w.descriptorSize = ZIP64_DESCRIPTOR_SIZE;
        zip64Descriptor = true;
        break;
      case DescriptorForm::MISMATCH:
        throw r.Bad(entry + ": data descriptor does not match the central directory (damaged ZIP)");
    }
  }
  // The stub reads the sizes from the local header: 32-bit ones where they
  // fit, a ZIP64 field where they do not or where the descriptor needs it.
  const Bytes header = r.zip.Copy(w.start, l.Size());
  w.localHeader = LocalWithSizes(header, c.crc, cv, zip64Descriptor);
  w.headerCompleted = !sameFields;
  // Only the central record tells that a name is in the OEM code page; the
  // stub reads the local header, so the builder's own field says it there,
  // with the entry's DOS attributes (the low byte of a DOS or Windows
  // host's external attributes).
  uint32_t at = 0, length = 0;
  if (NameInOemCodePage(c, l) && !FindExtraField(l.extra, ENTRY_EXTRA_ID, at, length)) {
    Bytes field;
    Append16(field, ENTRY_EXTRA_ID);
    Append16(field, ENTRY_EXTRA_SIZE);
    field.push_back(ENTRY_NAME_OEM);
    field.push_back(uint8_t(c.externalAttributes));
    w.localHeader = WithLocalExtraField(w.localHeader, field);
    w.oemName = true;
  }
  // The name as the stub will write it, from the header it will read.
  LocalRecord written;
  ZipReader(w.localHeader).Local(0, written);
  CheckWrittenName(written, r.what);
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
  plan.comment = e.comment;
  uint64_t entries = e.entries, entriesOnDisk = e.entriesOnDisk, centralSize = e.centralSize;
  uint64_t centralOffset = e.centralOffset, disk = e.disk, centralDisk = e.centralDisk;
  // Where the central directory ends: the end record, or the ZIP64 end
  // record in front of its locator.
  uint64_t centralEnd = e.at;
  uint64_t zip64At = 0;
  if (r.zip.Zip64Locator(e, zip64At)) {
    Zip64End z;
    // Behind a prefix the locator's offset is short by it, as the central
    // directory's is; without extensible data the record lies right in
    // front of the locator.
    const uint64_t adjacent = e.at - ZIP64_LOCATOR_SIZE - ZIP64_END_SIZE;
    if (r.zip.Zip64EndRecord(zip64At, z) != RecordFault::NONE &&
        (e.at < ZIP64_LOCATOR_SIZE + ZIP64_END_SIZE || r.zip.Zip64EndRecord(adjacent, z) != RecordFault::NONE))
      throw r.Bad("no ZIP64 end of central directory record where its locator points (damaged ZIP)");
    entries = z.entries;
    entriesOnDisk = z.entriesOnDisk;
    centralSize = z.centralSize;
    centralOffset = z.centralOffset;
    disk = z.disk;
    centralDisk = z.centralDisk;
    centralEnd = z.at;
  } else if (e.NeedsZip64()) {
    throw r.Bad("the end record marks ZIP64 values but there is no ZIP64 locator in front of it (damaged ZIP)");
  }
  if (disk != 0 || centralDisk != 0 || entriesOnDisk != entries)
    throw r.Bad("spanned or split archive (not supported)");

  // Offsets may all be short by a prefix that was put in front of the ZIP
  // (a self-extractor made by concatenation): the central directory tells.
  if (centralSize > centralEnd) throw r.Bad("central directory size is larger than the file (damaged ZIP)");
  uint64_t centralStart = centralOffset;
  if (!(centralOffset <= centralEnd && centralSize <= centralEnd - centralOffset &&
        (entries == 0 ? r.zip.Holds(centralStart, SIGNATURE_SIZE) : r.zip.HasSignature(centralStart, SIG_CENTRAL))))
    centralStart = centralEnd - centralSize;
  if (centralStart < centralOffset) throw r.Bad("central directory offset is wrong (damaged ZIP)");
  uint64_t shift = centralStart - centralOffset;
  // Every record takes more than a byte: a count beyond the directory's
  // size is damage, and no vector is sized by it.
  if (entries > centralSize / CENTRAL_HEADER_SIZE)
    throw r.Bad("the end record counts more entries than the central directory can hold (damaged ZIP)");

  uint64_t pos = centralStart;
  for (uint64_t i = 0; i < entries; ++i) {
    CentralRecord c;
    RecordFault fault = r.zip.Central(pos, c);
    if (fault == RecordFault::WRONG_SIGNATURE)
      throw r.Bad("central directory record " + std::to_string(i + 1) + " has a bad signature (damaged ZIP)");
    if (fault != RecordFault::NONE) throw r.PastEnd("central directory record");
    CheckEntrySupported(c, what);
    EntryValues cv;
    CentralValues(c, cv);  // checked by CheckEntrySupported
    if (cv.startDisk != 0) throw r.Bad("spanned or split archive (not supported)");
    if (cv.localOffset > r.zip.size() - shift) throw r.PastEnd("local header");
    plan.entries.push_back(PlanEntry(r, c, cv, size_t(i), cv.localOffset + shift));
    plan.totalSize += cv.uncompressed;
    plan.dataSize += cv.compressed;
    plan.central.push_back(r.zip.Copy(pos, c.Size()));
    plan.values.push_back(cv);
    pos += c.Size();
  }
  if (pos - centralStart != centralSize) throw r.Bad("central directory size does not match its records (damaged ZIP)");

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

void WriteWrappedEntries(OutputFile& out, const MappedFile& zip, const WrapPlan& plan, ArchiveSummary& summary,
                         Progress* progress) {
  summary.central = plan.central;
  summary.comment = plan.comment;
  summary.totalSize = plan.totalSize;
  for (const WrapEntry& w : plan.entries) {
    summary.central[w.centralIndex] =
        CentralWithPlace(plan.central[w.centralIndex], plan.values[w.centralIndex], out.Position());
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
