#include "startup_support.h"

#include <stdio.h>

#include <filesystem>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "codecs/inflate.h"
#include "extract/input.h"
#include "extract/output.h"
#include "extract/run_state.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"
#include "ui/unpack.h"

std::vector<ShownBox> Boxes;

const char kHeaderCorruptText[] =
    "Tarvok Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

static int RecordBox(const char* text, const char* caption, unsigned flags) {
  Boxes.push_back({text ? text : "", caption ? caption : "", flags});
  return (flags & 0xF) == BOX_YESNO ? ANSWER_YES : ANSWER_OK;
}

FreshStartup::FreshStartup() {
  memset(&StartupState, 0, sizeof StartupState);
  StartupStateRecord& s = StartupState;
  s.CaptionText = static_cast<char*>(calloc(1, CAPTION_TEXT_SIZE));
  s.InfoText = static_cast<char*>(calloc(1, INFO_TEXT_SIZE));
  StubConfigRecord fresh = {{CONFIG_MARKER_BYTES}, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, {8}, 0, {}};
  StubConfig = fresh;
  RunState.archive = 0;
  RunState.spanned = 0;
  HostUser.answerBox = RecordBox;
  HostUser.allocFault = nullptr;
  Boxes.clear();
}

FreshStartup::~FreshStartup() {
  StartupStateRecord& s = StartupState;
  free(s.CaptionText);
  free(s.InfoText);
  free(s.StartPrompt);
  if (RunState.archive) FileClose(RunState.archive);
}

void EnsureMessages() {
  if (MessageStore) return;
  if (!InflateWindow) InflateWindow = static_cast<uint8_t*>(MemAlloc(INFLATE_WINDOW_ALLOC));
  if (!InputCursor.buffer) InputCursor.buffer = static_cast<uint8_t*>(MemAlloc(INPUT_BUFFER_ALLOC));
  if (!OutputWindow.buffer) OutputWindow.buffer = static_cast<uint8_t*>(MemAlloc(IO_BUFFER_ALLOC));
  HostUser.answerBox = RecordBox;
  RunGuarded(UnpackMessages);
}

__attribute__((noinline)) int RunGuarded(void (*fn)()) {
  static RecoveryPointRecord point;
  RecoveryPointRecord* previous = AbortState.RecoveryPoint;
  int code = ESTABLISH_RECOVERY_POINT(point);
  if (code == 0) fn();
  AbortState.RecoveryPoint = previous;
  return code;
}

TempFile::TempFile(const std::vector<uint8_t>& bytes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvok_stub_testXXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd >= 0) {
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      name[0] = 0;  // a path that cannot be opened
    close(fd);
  }
  path_ = name.data();
}

TempFile::~TempFile() { unlink(path_.c_str()); }

std::vector<uint8_t> ReadWholeFile(const std::string& path, bool* found) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  *found = f != nullptr;
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}
