// Shared helpers of the start-up tests: captured message boxes, guarded
// calls that may end in AbortRun, temporary files and a fresh start-up state.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "stub/abort.h"

struct ShownBox {
  std::string text;
  std::string caption;
  unsigned flags;
};

// Every box shown since the last ResetStartup, answered with OK / Yes.
extern std::vector<ShownBox> Boxes;

// Clears StartupState, StubConfig (marker kept), the archive handle and the
// box log; allocates CaptionText and InfoText at their exact sizes.
void ResetStartup();
// Frees what ResetStartup and the code under test allocated.
void ReleaseStartup();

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
