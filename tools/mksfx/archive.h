// The ZIP archive inside a self-extractor: built from files and folders, or
// copied from an existing ZIP. Offsets count from the start of the whole
// output file.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tools/mksfx/common.h"
#include "tools/mksfx/files.h"
#include "tools/mksfx/os.h"
#include "tools/mksfx/zip_records.h"

namespace mksfx {

// What the central directory and end record need, gathered while the
// entries are written.
struct ArchiveSummary {
  std::vector<Bytes> central;  // complete central records, offsets final
  Bytes comment;               // the archive comment
  uint64_t totalSize = 0;      // sum of uncompressed sizes
  uint64_t endRecordOffset = 0;
  uint64_t end = 0;             // first byte after the end record and comment
  size_t completedHeaders = 0;  // wrapped entries whose local header was completed
};

// One file or folder to compress.
struct InputItem {
  std::string name;  // entry name, "/" separated; folders end in "/"
  std::string path;  // where it is on disk
  bool folder = false;
  time_t mtime = 0;
  uint64_t size = 0;
};

// The sum of the items' sizes.
uint64_t InputBytes(const std::vector<InputItem>& items);

// Files and folders named on the command line, recursively, sorted by name.
// A folder is stored under its own name, or, when its path ends in "/" or is
// ".", only its contents are. `skip` (may be null) names a file to leave
// out (the output itself, when it already exists). Throws Failure on a bad
// name, a special file, a folder loop or a duplicate name.
std::vector<InputItem> CollectInputs(const std::vector<std::string>& paths, const os::FileId* skip);

// DOS date (high 16 bits) and time (low 16 bits) of a file time, in local
// time, rounded up to an even second; times before 1980 become 1980-01-01.
uint32_t DosDateTime(time_t t);

// How --encrypt encrypts: zip AES (AE-2, which stores CRC 0 and leaves the
// check to the authentication code) or, for old readers, the traditional
// encryption, which known-plaintext attacks break.
enum class Encryption { AES, TRADITIONAL };

struct CompressOptions {
  int level = 9;         // 0 stores
  std::string password;  // empty: no encryption
  Encryption encryption = Encryption::AES;
  uint32_t aesStrength = 3;  // ZIP_AES_256 (codecs/zip_aes.h)
};

class Progress;

// Writes the local records of `items` at the file's current position,
// counting files and input bytes on `progress` (may be null).
void WriteBuiltEntries(OutputFile& out, const std::vector<InputItem>& items, const CompressOptions& options,
                       ArchiveSummary& summary, Progress* progress);

// An existing ZIP, parsed and checked, ready to be copied.
struct WrapEntry {
  uint64_t start = 0;  // local header offset in the source
  Bytes localHeader;   // fixed part, name and extra field, maybe completed
  uint64_t dataStart = 0, dataSize = 0;
  uint64_t descriptorStart = 0, descriptorSize = 0;  // 0, 12, 16 or 24 (ZIP64) bytes
  bool descriptorNeedsSignature = false;
  bool headerCompleted = false;
  bool encrypted = false;
  bool oemName = false;  // the local header got the builder's field with ENTRY_NAME_OEM
  size_t centralIndex = 0;
};
struct WrapPlan {
  std::vector<WrapEntry> entries;   // in source file order
  std::vector<Bytes> central;       // in central directory order
  std::vector<EntryValues> values;  // each central record's, ZIP64 resolved
  Bytes comment;
  uint64_t totalSize = 0;
  uint64_t dataSize = 0;  // sum of the entries' stored data
};

// Parses and checks every record of a ZIP; throws Failure naming what is
// wrong. Entry CRCs are not checked.
WrapPlan PlanWrap(const MappedFile& zip, const std::string& what);

// Copies the planned entries to the output at its current position,
// counting entries and their data bytes on `progress` (may be null).
void WriteWrappedEntries(OutputFile& out, const MappedFile& zip, const WrapPlan& plan, ArchiveSummary& summary,
                         Progress* progress);

// The central directory and the end record, after the entries.
void WriteCentralAndEnd(OutputFile& out, ArchiveSummary& summary);

}  // namespace mksfx
