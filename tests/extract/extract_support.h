// Shared helpers of the extraction tests: scratch folders, runs of the real
// extraction with scripted answers, and tree comparison. The archives come
// from tests/support/zip_build.h; tests that change the process-wide
// records restore them with tests/support/saved_globals.h.
#pragma once
#include <stdint.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/saved_globals.h"
#include "tests/support/zip_build.h"
#include "hostrun/hostrun.h"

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

// What one run showed and did.
struct RunOutcome {
  int code = -1;
  int files = 0;
  std::vector<std::string> errors;     // error boxes, in order
  std::vector<std::string> questions;  // overwrite questions, in order
};
// Scripted answers to overwrite questions (ANSWER_YES, _NO, _CANCEL); when
// they run out, the answer is Yes. `runCommand`: installer mode with this
// command (HostRunOptions::runCommand).
RunOutcome RunArchive(const fs::path& archive, const fs::path& folder, const char* password = nullptr,
                      std::vector<int> answers = {}, bool overwriteAll = false, bool testOnly = false,
                      const char* runCommand = nullptr);

// The first error box of a run, or "".
std::string FirstError(const RunOutcome& r);
// A path as the extraction names it: every separator a backslash.
std::string WindowsPath(const fs::path& p);
// Writes each file (a relative name and its bytes) under `root`, its
// modification time that of `stampFormat` (for `touch -d`, with one %02d:
// 2, 4, 6, ... for the files in turn), so that each has a time of its own.
void WriteTimedFiles(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files,
                     const char* stampFormat);

// Compares two extracted trees: the same folders and files, byte-identical,
// with the same modification times. Returns a description of the first
// difference, or an empty text.
std::string CompareTrees(const fs::path& expected, const fs::path& actual);
// Every path under `root`, relative, sorted.
std::vector<std::string> ListTree(const fs::path& root);

// The read error text for `code` on `path`.
std::string ReadErrorText(const std::string& path, int code);
