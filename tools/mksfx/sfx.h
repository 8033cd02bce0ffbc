// Making and checking self-extractors: the stub image with a new last
// section that holds the header strings and the archive, and the patched
// configuration block.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/mksfx/archive.h"
#include "tools/mksfx/pe.h"
#include "tools/mksfx/sign.h"

namespace mksfx {

struct BuildOptions {
  std::string output;
  std::string stub;
  std::vector<std::string> paths;  // files and folders, or empty with zip
  std::string zip;                 // an existing ZIP to wrap
  // Header strings 1, 3, 4 and 5.
  std::string folder, prompt, caption, info;
  // Installer mode: the --run command (header string 2, CFG_RUN), --temp
  // (CFG_TEMP) and --elevate (the manifest asks for administrator rights).
  std::string run;
  bool elevate = false;
  uint32_t flags = 0;    // CFG_ bits chosen by options
  bool imageCrc = true;  // false: imageCrc 0
  bool wholeImageCrc = false;
  bool endCheck = true;  // false: endRecordOffset 0
  CompressOptions compress;
  bool quiet = false;  // no notes, no progress line
  // Test the finished file as --test does before it takes the output's name
  // (false: --no-verify).
  bool verify = true;
  // The password of a wrapped ZIP's encrypted entries, for that test.
  std::string testPassword;
  // Sign the finished file with osslsigncode (`signer`) when sign.cert is set.
  SignOptions sign;
  std::string signer;
  // A spanned set: bytes per diskette ("1440k"), and "exe" or "zip" (the
  // default) for the names of the files on the diskettes.
  std::string span, spanNames;
  // --archive-beside: the archive goes beside the .exe whatever its size.
  bool archiveBeside = false;
};

// The header-strings block; throws Failure when a string is too long for its
// destination, holds a NUL, or the block passes its limit.
Bytes HeaderStringsBlock(const BuildOptions& options);

// Every offset of the configuration marker in data[0, size).
std::vector<uint64_t> FindMarkers(const uint8_t* data, uint64_t size);

// The image CRC: CRC-32 of data[start, end) with the 4 bytes at crcField
// counted as zero.
uint32_t ImageCrc(const uint8_t* data, uint64_t start, uint64_t end, uint64_t crcField);

// What goes into the archive: an existing ZIP's entries, or files and
// folders.
struct ArchiveInput {
  std::unique_ptr<MappedFile> zip;
  WrapPlan plan;
  std::vector<InputItem> items;
};

// Reads and checks the ZIP or collects the files (throws Failure). A ZIP
// with encrypted entries sets CFG_PASSWORD in `flags`, with a note unless
// quiet. `skipOutput`: an existing output file inside a packed folder is
// left out.
ArchiveInput ReadArchiveInput(const BuildOptions& options, uint32_t& flags, bool skipOutput);

// Writes the entries at the output's position, with the progress line.
void WriteEntries(OutputFile& out, const ArchiveInput& input, const BuildOptions& options, ArchiveSummary& summary);

// Where the archive goes: inside the .exe, after the header strings, or
// beside it in a file of the same name with the extension .zip
// (CFG_ARCHIVE_BESIDE), where the .exe could not hold it.
enum class ArchiveLayout { INSIDE, BESIDE };

// The .exe with its archive stays below this size; an archive that could
// take it past goes beside. Its section's SizeOfRawData and
// PointerToRawData and the certificate table's file offset are 32-bit (4
// GiB at most), and signing tools and loaders take offsets and sizes as
// signed 32-bit numbers: 2 GiB is where they all still work.
constexpr uint64_t MAX_INSIDE_SIZE = uint64_t(1) << 31;

// OUT.zip for OUT.exe: the name with its extension (or none) replaced, as
// the stub derives it from its own.
std::string BesideArchiveName(const std::string& output);

// Writes the self-extractor (and OUT.zip beside it when the archive goes
// there); returns the layout it chose.
ArchiveLayout BuildSelfExtractor(const BuildOptions& options);

// Installer mode (run_option.cpp). The --run command as header string 2:
// PROGRAM with backslashes, quoted when it holds a blank, then ARGUMENTS
// after one blank; empty for no --run. Throws Failure when PROGRAM is not a
// safe relative name of an .exe, .bat, .cmd or .msi file, or the text is
// too long.
std::string RunCommandText(const std::string& run);
// The names the stub will write for the archive's entries, in UTF-8
// (EntryWrittenName for a wrapped ZIP's entries).
std::vector<std::string> WrittenNames(const ArchiveInput& input);
// Throws Failure unless the --run PROGRAM is a file of the archive, by the
// name the stub writes.
void CheckRunProgram(const BuildOptions& options, const ArchiveInput& input);
// Rewrites the stub's manifest to ask for administrator rights (--elevate),
// in place; throws Failure when the stub's run level is not found once.
void SetRunLevel(Bytes& stub, const std::string& stubName);
// Whether the image data[0, size) asks for administrator rights.
bool AsksForAdministrator(const uint8_t* data, uint64_t size);

// Throws Failure unless the configuration block at `at` lies in a section's
// initialised data.
void CheckConfigPlace(const PeImage& pe, uint64_t at);

// The stub, checked, and where the header strings and the archive go.
struct StubImage {
  Bytes stub, strings;  // the stub's bytes and the header-strings block
  PeImage pe;
  uint64_t config = 0;        // offset of the configuration block
  uint64_t crcStart = 0;      // where the image CRC starts
  uint64_t headerOffset = 0;  // the new section: the header strings
  uint64_t archiveStart = 0;  // and the archive after them
};

// Reads and checks the stub; throws Failure naming what makes it unusable
// (no marker or more than one, no room for a section, already a
// self-extractor, signed).
StubImage LoadStub(const BuildOptions& options);

// Fills in the configuration block of `image` (the file's first bytes, at
// least up to archiveStart, with the new section header in place) and the
// image CRC over it.
void PlaceConfig(const BuildOptions& options, const StubImage& stub, uint8_t* image, uint32_t flags,
                 uint64_t endRecordOffset, uint64_t totalSize);

// Whether the options make a spanned set: --span, or --zip naming the last
// part of a split archive (NAME.z01 lies beside it).
bool WantsSpannedSet(const BuildOptions& options);
// Writes the set: one folder per diskette beside the output name (disk1/,
// disk2/, ...), each holding that diskette's file, and prints the volume
// label each diskette must carry.
void BuildSpannedSet(const BuildOptions& options);

// `mksfx --list` and `mksfx --test`: return the exit code.
int ListSelfExtractor(const std::string& path);
int TestSelfExtractor(const std::string& path, const std::string& password, bool quiet);
// What --test finds wrong with the self-extractor at `path` (not a spanned
// set), each for a message; empty when it is sound. `entryCount` (if
// given) receives the count of its entries. Throws Failure when it cannot
// be read.
std::vector<std::string> SelfExtractorProblems(const std::string& path, const std::string& password,
                                               uint64_t* entryCount = nullptr);

}  // namespace mksfx
