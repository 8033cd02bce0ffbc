// Shared helpers of the extraction tests: scratch folders, crafted archives,
// runs of the real extraction with scripted answers, and tree comparison.
#pragma once
#include <stdint.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/unsfx/hostrun.h"

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempDir {
  TempDir();
  ~TempDir();
  fs::path path;
  fs::path operator/(const std::string& name) const { return path / name; }
};

std::string ReadBytes(const fs::path& file);
void WriteBytes(const fs::path& file, const std::string& bytes);
// Runs a shell command; returns its exit status.
int Shell(const std::string& command);
// Whether a program is on the PATH.
bool HaveProgram(const char* name);
// Deterministic bytes: compressible text or incompressible noise.
std::string TextBytes(size_t size, unsigned seed);
std::string NoiseBytes(size_t size, unsigned seed);
uint32_t Crc32Of(const std::string& data);
std::string RawDeflate(const std::string& data, int level = 9);

// One entry of a crafted archive. Sizes and CRC default to the real ones.
struct CraftEntry {
  CraftEntry(std::string n, std::string d) : name(std::move(n)), data(std::move(d)) {}
  std::string name;
  std::string data;            // uncompressed contents
  uint16_t method = 0;         // 0 stored, 8 deflated (compressed here)
  uint16_t flags = 0;
  uint16_t time = 0x6B2D;      // 13:25:26
  uint16_t date = 0x5A8F;      // 2025-04-15
  std::string extra;
  std::string payload;         // used as the data bytes when not empty
  bool descriptor = false;     // append a 16-byte data descriptor
  int64_t crc = -1, compressedSize = -1, uncompressedSize = -1;
};
struct CraftArchive {
  std::vector<CraftEntry> entries;
  std::string comment;
  std::string leading;         // bytes in front of the first local header
};
std::string BuildZip(const CraftArchive& archive);

// A self-extractor-shaped file: `stub` bytes, a configuration block with
// the given archive start and total size, padding, then the archive.
std::string WrapAsSelfExtractor(const std::string& zip, uint32_t totalSize,
                                uint32_t archiveStartOverride = 0, uint32_t flags = 0);

// What one run showed and did.
struct RunOutcome {
  int code = -1;
  int files = 0;
  std::vector<std::string> errors;     // error boxes, in order
  std::vector<std::string> questions;  // overwrite questions, in order
};
// Scripted answers to overwrite questions (ANSWER_YES, _NO, _CANCEL); when
// they run out, the answer is Yes.
RunOutcome RunArchive(const fs::path& archive, const fs::path& folder,
                      const char* password = nullptr, std::vector<int> answers = {},
                      bool overwriteAll = false, bool testOnly = false);

// Compares two extracted trees: the same folders and files, byte-identical,
// with the same modification times. Returns a description of the first
// difference, or an empty text.
std::string CompareTrees(const fs::path& expected, const fs::path& actual);
// Every path under `root`, relative, sorted.
std::vector<std::string> ListTree(const fs::path& root);

// The read error text for `code` on `path`.
std::string ReadErrorText(const std::string& path, int code);

// The traditional ZIP encryption of `data` with `password`: a 12-byte
// header whose last plain byte is `check`, then the data.
std::string TraditionalEncrypt(const std::string& data, const char* password, uint8_t check);
