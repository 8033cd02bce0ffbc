// Shared helpers of the start-up tests: captured message boxes, guarded
// calls that may end in AbortRun, temporary files and a fresh start-up state.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "base/abort.h"
#include "tests/support/saved_globals.h"

struct ShownBox {
  std::string text;
  std::string caption;
  unsigned flags;
};

// Every box shown since the last FreshStartup began, answered with OK / Yes.
extern std::vector<ShownBox> Boxes;

// A fresh start-up state for one case, for as long as the object lives.
// It clears StartupState, StubConfig (marker kept), the archive handle and
// the box log, allocates CaptionText and InfoText at their exact sizes and
// answers boxes through the log. At the end it closes the archive handle,
// frees CaptionText, InfoText and StartPrompt (whoever allocated them), and
// puts the four process-wide records back as they were.
class FreshStartup {
 public:
  FreshStartup();
  ~FreshStartup();
  FreshStartup(const FreshStartup&) = delete;
  FreshStartup& operator=(const FreshStartup&) = delete;

 private:
  SavedGlobals saved_;
};

// Makes sure the decoding buffers exist and the message table is unpacked.
void EnsureMessages();

// Runs fn with a recovery point in force: 0 when it returned, else the
// abort code.
int RunGuarded(void (*fn)());

// A file in the temporary folder that is removed again.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path, bool* found);

extern const char kHeaderCorruptText[];
