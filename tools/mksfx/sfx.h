// Making and checking self-extractors: the stub image with a new last
// section that holds the header strings and the archive, and the patched
// configuration block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mksfx/archive.h"

namespace mksfx {

struct BuildOptions {
  std::string output;
  std::string stub;
  std::vector<std::string> paths;  // files and folders, or empty with zip
  std::string zip;                 // an existing ZIP to wrap
  // Header strings 1, 3, 4 and 5.
  std::string folder, prompt, caption, info;
  uint32_t flags = 0;        // CFG_ bits chosen by options
  bool imageCrc = true;      // false: imageCrc 0
  bool wholeImageCrc = false;
  bool endCheck = true;      // false: endRecordOffset 0
  CompressOptions compress;
  bool quiet = false;
  // A spanned set: bytes per diskette ("1440k"), and "exe" or "zip" (the
  // default) for the names of the files on the diskettes.
  std::string span, spanNames;
};

// The header-strings block; throws Failure when a string is too long for its
// destination, holds a NUL, or the block passes its limit.
Bytes HeaderStringsBlock(const BuildOptions& options);

// Every offset of the configuration marker in data[0, size).
std::vector<uint64_t> FindMarkers(const uint8_t* data, uint64_t size);

// The image CRC: CRC-32 of data[start, end) with the 4 bytes at crcField
// counted as zero.
uint32_t ImageCrc(const uint8_t* data, uint64_t start, uint64_t end, uint64_t crcField);

void BuildSelfExtractor(const BuildOptions& options);

// Throws Failure unless the configuration block at `at` lies in a section's
// initialised data.
struct PeImage;
void CheckConfigPlace(const PeImage& pe, uint64_t at);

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

}  // namespace mksfx
