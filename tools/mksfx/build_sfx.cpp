#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/config.h"
#include "tools/mksfx/pe.h"
#include "tools/mksfx/archive_names.h"
#include "tools/mksfx/build_progress.h"
#include "tools/mksfx/sfx.h"

namespace mksfx {
namespace {

void AddString(Bytes& block, const std::string& text, const char* option, size_t maxText) {
  if (text.find('\0') != std::string::npos) throw Failure(std::string(option) + ": the text holds a NUL byte");
  if (text.size() > maxText)
    throw Failure(std::string(option) + ": the text is " + std::to_string(text.size()) + " bytes long, at most " +
                  std::to_string(maxText) + " fit");
  block.insert(block.end(), text.begin(), text.end());
  block.push_back(0);
}

}  // namespace

// Where the configuration block sits: it must be in a section's initialised
// data, since the stub reads its own copy in memory.
void CheckConfigPlace(const PeImage& pe, uint64_t at) {
  for (const PeSection& s : pe.sections) {
    uint64_t begin = s.rawOffset, end = begin + std::min(s.rawSize, s.virtualSize ? s.virtualSize : s.rawSize);
    if (at >= begin && at + sizeof(StubConfigRecord) <= end) return;
  }
  throw Failure("stub: the configuration block is not inside a section's data");
}

Bytes HeaderStringsBlock(const BuildOptions& o) {
  Bytes block;
  AddString(block, o.folder, "--folder", UNZIP_FOLDER_MAX_TEXT);
  AddString(block, RunCommandText(o.run), "--run", RUN_COMMAND_MAX_TEXT);
  AddString(block, o.prompt, "--prompt", START_PROMPT_SIZE - 1);
  AddString(block, o.caption, "--caption", CAPTION_TEXT_SIZE - 1);
  AddString(block, o.info, "--info", INFO_TEXT_SIZE - 1);
  if (block.size() > HEADER_STRINGS_MAX)
    throw Failure("the header strings take " + std::to_string(block.size()) + " bytes together, at most " +
                  std::to_string(HEADER_STRINGS_MAX) + " fit: shorten the prompt or the information text");
  return block;
}

std::vector<uint64_t> FindMarkers(const uint8_t* d, uint64_t size) {
  static const uint8_t marker[CONFIG_MARKER_SIZE] = {CONFIG_MARKER_BYTES};
  std::vector<uint64_t> found;
  for (uint64_t i = 0; i + CONFIG_MARKER_SIZE <= size; ++i) {
    const void* hit = std::memchr(d + i, marker[0], size_t(size - i));
    if (!hit) break;
    i = uint64_t(static_cast<const uint8_t*>(hit) - d);
    if (i + CONFIG_MARKER_SIZE <= size && std::memcmp(d + i, marker, CONFIG_MARKER_SIZE) == 0) found.push_back(i);
  }
  return found;
}

uint32_t ImageCrc(const uint8_t* d, uint64_t start, uint64_t end, uint64_t field) {
  uLong crc = crc32(0, nullptr, 0);
  static const uint8_t zeros[4] = {};
  for (uint64_t pos = start; pos < end;) {
    if (pos >= field && pos < field + 4) {
      crc = crc32(crc, zeros, 1);
      ++pos;
      continue;
    }
    uint64_t stop = pos < field ? std::min(end, field) : end;
    uint64_t n = std::min<uint64_t>(stop - pos, 1u << 30);
    crc = crc32(crc, d + pos, uInt(n));
    pos += n;
  }
  return uint32_t(crc);
}

StubImage LoadStub(const BuildOptions& o) {
  StubImage s;
  s.strings = HeaderStringsBlock(o);
  s.stub = ReadWholeFile(o.stub);
  s.pe = ParsePe(s.stub.data(), s.stub.size(), "stub " + o.stub);
  std::vector<uint64_t> markers = FindMarkers(s.stub.data(), s.stub.size());
  if (markers.size() != 1)
    throw Failure("stub " + o.stub + ": holds the configuration marker " + std::to_string(markers.size()) +
                  " times, not exactly once");
  s.config = markers[0];
  CheckConfigPlace(s.pe, s.config);
  for (const PeSection& section : s.pe.sections)
    if (section.name == TARVOK_SECTION_NAME)
      throw Failure("stub " + o.stub + ": already has a " + TARVOK_SECTION_NAME +
                    " section (a self-extractor, not a stub?)");
  if (s.pe.certificateSize != 0)
    throw Failure("stub " + o.stub + ": is signed; sign the finished self-extractor instead");
  CheckRoomForSection(s.pe, s.stub.data(), s.stub.size());
  // Before the image CRC, the checksum and any signature are computed.
  if (o.elevate) SetRunLevel(s.stub, o.stub);
  s.crcStart = o.wholeImageCrc ? 0 : uint64_t(s.pe.peOffset) + PE_HEADERS_SKIPPED;
  if (s.crcStart > s.config) throw Failure("stub " + o.stub + ": the configuration block lies inside the PE headers");
  s.headerOffset = AlignUp(s.stub.size(), s.pe.fileAlignment);
  s.archiveStart = s.headerOffset + s.strings.size();
  return s;
}

void PlaceConfig(const BuildOptions& o, const StubImage& s, uint8_t* image, uint32_t flags, uint64_t endRecordOffset,
                 uint64_t totalSize) {
  StubConfigRecord cfg{};
  static const uint8_t marker[CONFIG_MARKER_SIZE] = {CONFIG_MARKER_BYTES};
  std::memcpy(cfg.marker, marker, sizeof marker);
  cfg.archiveStart = uint32_t(s.archiveStart);
  cfg.headerOffset = uint32_t(s.headerOffset);
  if (!o.endCheck) endRecordOffset = 0;
  cfg.endRecordOffset = uint32_t(endRecordOffset);
  cfg.endRecordOffsetHigh = uint32_t(endRecordOffset >> 32);
  cfg.totalSize = uint32_t(totalSize);
  cfg.totalSizeHigh = uint32_t(totalSize >> 32);
  cfg.flags = flags | (o.wholeImageCrc ? 0 : uint32_t(CFG_CRC_SKIPS_PE_HEADER));
  cfg.complete = 0xFFFF;
  cfg.reserved2[0] = 8;
  cfg.entryPoint = s.pe.entryPoint;
  std::memcpy(image + s.config, &cfg, sizeof cfg);

  // The stub finds its block by the first marker in front of the archive;
  // the section header and the strings must not have made another one.
  std::vector<uint64_t> now = FindMarkers(image, s.archiveStart);
  if (now.empty() || now[0] != s.config)
    throw Failure("the new section header repeats the configuration marker in front of the block");
  uint64_t crcField = s.config + offsetof(StubConfigRecord, imageCrc);
  if (o.imageCrc) Put32(image + crcField, ImageCrc(image, s.crcStart, s.archiveStart, crcField));
}

ArchiveInput ReadArchiveInput(const BuildOptions& o, uint32_t& flags, bool skipOutput) {
  ArchiveInput in;
  if (!o.zip.empty()) {
    in.zip.reset(new MappedFile(o.zip));
    in.plan = PlanWrap(*in.zip, o.zip);
    CheckArchiveSupported(in.plan.entries.size(), o.zip);
    // Without CFG_PASSWORD the stub meets an encrypted entry with no
    // password and stops with "No password specified": ask up front.
    for (const WrapEntry& w : in.plan.entries) {
      if (w.encrypted && !(flags & CFG_PASSWORD)) {
        flags |= CFG_PASSWORD;
        if (!o.quiet)
          std::fprintf(stderr, "mksfx: note: %s holds encrypted entries; the password will be asked for\n",
                       o.zip.c_str());
      }
    }
  } else {
    os::FileInfo st;
    bool exists = skipOutput && os::Stat(o.output, st);
    in.items = CollectInputs(o.paths, exists ? &st.id : nullptr);
  }
  return in;
}

void WriteEntries(OutputFile& out, const ArchiveInput& in, const BuildOptions& o, ArchiveSummary& summary) {
  if (in.zip) {
    Progress progress(!o.quiet, in.plan.entries.size(), in.plan.dataSize);
    WriteWrappedEntries(out, *in.zip, in.plan, summary, &progress);
    progress.Finish();
  } else {
    Progress progress(!o.quiet, in.items.size(), InputBytes(in.items));
    WriteBuiltEntries(out, in.items, o.compress, summary, &progress);
    progress.Finish();
  }
}

std::string BesideArchiveName(const std::string& output) {
  size_t slash = os::LastSeparator(output);
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = output.rfind('.');
  std::string stem = dot == std::string::npos || dot < nameStart ? output : output.substr(0, dot);
  return stem + ".zip";
}

namespace {

// More bytes than the archive can take: every entry stored whole with the
// largest header, extra fields and encryption the builder writes, and the
// ZIP64 records; deflate is kept only when it is smaller than storing.
uint64_t ArchiveBound(const ArchiveInput& in) {
  enum : uint64_t {
    ENTRY_SLACK = 96,  // ZIP64 and AES fields, encryption, a descriptor's signature
    END_SLACK = ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE + END_RECORD_SIZE + MAX_COMMENT_BYTES,
  };
  uint64_t bound = END_SLACK;
  if (in.zip) {
    for (const WrapEntry& w : in.plan.entries)
      bound += w.localHeader.size() + w.dataSize + w.descriptorSize + ENTRY_SLACK;
    for (const Bytes& c : in.plan.central) bound += c.size() + ENTRY_SLACK;
  } else {
    for (const InputItem& item : in.items)
      bound += 2 * (uint64_t(CENTRAL_HEADER_SIZE) + item.name.size() + ENTRY_SLACK) + item.size;
  }
  return bound;
}

// Tests the finished file at `path` (the output `output` under its
// temporary name); throws Failure with what is wrong.
void Verify(const std::string& path, const std::string& output, const std::string& password) {
  const std::vector<std::string> problems = SelfExtractorProblems(path, password);
  if (problems.empty()) return;
  std::string text = output + ": the finished self-extractor fails its test, so it was not written:";
  for (const std::string& p : problems) text += "\n  " + p;
  throw Failure(text);
}

}  // namespace

ArchiveLayout BuildSelfExtractor(const BuildOptions& o) {
  // Everything that can be refused is checked before the output is created.
  const StubImage s = LoadStub(o);
  const PeImage& pe = s.pe;

  uint32_t flags = o.flags;
  const ArchiveInput input = ReadArchiveInput(o, flags, true);
  // Windows takes names that differ only in case for one: the second
  // would overwrite the first, or stop an unattended run at a question.
  const std::string collision = NameCollision(WrittenNames(input));
  if (!collision.empty()) throw Failure((o.zip.empty() ? std::string("input") : o.zip) + ": " + collision);
  CheckRunProgram(o, input);
  const ArchiveLayout layout = o.archiveBeside || s.archiveStart + ArchiveBound(input) >= MAX_INSIDE_SIZE
                                   ? ArchiveLayout::BESIDE
                                   : ArchiveLayout::INSIDE;
  const std::string besideName = BesideArchiveName(o.output);
  if (layout == ArchiveLayout::BESIDE) {
    if (!o.sign.cert.empty())
      throw Failure("--sign-with: the archive goes beside the self-extractor in " + besideName +
                    (o.archiveBeside ? " (--archive-beside)" : " (inside, it could take the .exe past 2 GiB)") +
                    ", where a signature of the .exe would not cover it; nothing was written");
    flags |= CFG_ARCHIVE_BESIDE;
    // OUT.zip takes the place of whatever has that name: never the input.
    os::FileInfo in, beside;
    if (!o.zip.empty() && os::Stat(o.zip, in) && os::Stat(besideName, beside) && in.id == beside.id)
      throw Failure(o.zip + ": the archive beside the self-extractor would be written over it (" + besideName +
                    "); choose another output name; nothing was written");
  }
  OutputFile out(o.output);
  std::unique_ptr<OutputFile> besideOut;
  OutputFile* archiveOut = &out;
  if (layout == ArchiveLayout::BESIDE) {
    besideOut.reset(new OutputFile(besideName, os::INTERRUPT_BESIDE));
    // Its offsets are 64-bit throughout, in the ZIP64 records where needed.
    besideOut->SetLimit(~uint64_t(0));
    archiveOut = besideOut.get();
  } else {
    out.Seek(s.archiveStart);
  }
  ArchiveSummary summary;
  WriteEntries(*archiveOut, input, o, summary);
  WriteCentralAndEnd(*archiveOut, summary);
  // The .exe's own part ends with the archive inside it, or with the header
  // strings when the archive is beside it.
  const uint64_t exeEnd = layout == ArchiveLayout::INSIDE ? summary.end : s.archiveStart;
  uint64_t fileEnd = AlignUp(exeEnd, pe.fileAlignment);
  if (fileEnd > MAX_OUTPUT_SIZE) throw Failure("the self-extractor would pass 4 GiB");
  out.Seek(exeEnd);
  Bytes tail(size_t(fileEnd - exeEnd), 0);
  out.Write(tail);

  // The image in front of the archive: stub, padding, header strings.
  Bytes image(size_t(s.archiveStart), 0);
  std::copy(s.stub.begin(), s.stub.end(), image.begin());
  std::copy(s.strings.begin(), s.strings.end(), image.begin() + ptrdiff_t(s.headerOffset));
  // Only the header strings are in the section's loaded part: the archive
  // stays in the file, where the stub reads it.
  AddSection(pe, image.data(), uint32_t(s.headerOffset), uint32_t(exeEnd - s.headerOffset), uint32_t(s.strings.size()));
  Put32(image.data() + pe.checksumOffset, 0);
  PlaceConfig(o, s, image.data(), flags, summary.endRecordOffset, summary.totalSize);
  out.Seek(0);
  out.Write(image);

  // The image checksum covers the whole file, so it comes last. The
  // whole-image CRC covers the checksum field: the two cannot both hold, and
  // the checksum stays 0.
  if (!(o.wholeImageCrc && o.imageCrc)) {
    PeChecksum sum(pe.checksumOffset);
    std::vector<uint8_t> buf(1 << 18);
    for (uint64_t pos = 0; pos < fileEnd;) {
      size_t n = out.ReadAt(pos, buf.data(), size_t(std::min<uint64_t>(buf.size(), fileEnd - pos)));
      sum.Add(buf.data(), n);
      pos += n;
    }
    uint8_t value[4];
    Put32(value, sum.Finish());
    out.Seek(pe.checksumOffset);
    out.Write(value, 4);
  }
  // The finished file is tested as --test tests it, by the stub's own core,
  // before it takes the output's name: what mksfx writes, the stub unzips.
  // With the archive beside it, the .exe finds OUT.zip by its own name, so
  // the two are tested in place and removed again when the test fails.
  const std::string password = o.compress.password.empty() ? o.testPassword : o.compress.password;
  const bool encrypted =
      std::any_of(input.plan.entries.begin(), input.plan.entries.end(), [](const WrapEntry& w) { return w.encrypted; });
  const bool verify = o.verify && !(encrypted && password.empty());
  if (besideOut) besideOut->Commit();
  if (o.sign.cert.empty()) {
    out.Close();
    if (verify && layout == ArchiveLayout::INSIDE) Verify(out.Temp(), o.output, password);
    out.Commit();
  } else {
    // Signed into a second file beside the output; the output appears only
    // once that has worked.
    out.Close();
    SignFile(o.signer, o.sign, out.Temp(), out.SecondTemp());
    if (verify && layout == ArchiveLayout::INSIDE) Verify(out.SecondTemp(), o.output, password);
    out.CommitSecond();
  }
  if (verify && layout == ArchiveLayout::BESIDE) {
    try {
      Verify(o.output, o.output, password);
    } catch (const Failure&) {
      os::RemoveFile(o.output);
      os::RemoveFile(besideName);
      throw;
    }
  }
  if (!o.quiet && o.verify && !verify)
    std::fprintf(stderr,
                 "mksfx: note: the entries are encrypted with a password mksfx was not given: only their "
                 "records were checked (give it with --password, or test with mksfx --test --password PASSWORD %s)\n",
                 o.output.c_str());
  if (!o.quiet && summary.completedHeaders)
    std::fprintf(stderr,
                 "mksfx: note: %zu entries had their CRC and sizes only in a data descriptor; "
                 "copied them into their local headers\n",
                 summary.completedHeaders);
  return layout;
}

}  // namespace mksfx
