// The host extraction run: the stub's own start-up steps (signatures, CRC
// table, archive, image CRC, buffers, messages, header strings, end record)
// and RunExtraction, with the host seam answering the boxes.
#include "hostrun/hostrun.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "extract/run_state.h"
#include "extract/walker.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup/startup.h"
#include "ui/run_progress.h"

namespace {

// What GetVersion says on Windows 10: major version 10, an NT system.
constexpr uint32_t HOST_WINDOWS_VERSION = 10;

const HostRunOptions* Current;

int AnswerBox(const char* text, const char* caption, unsigned flags) {
  unsigned kind = flags & 0xF;
  if (kind == BOX_YESNOCANCEL) {
    // The overwrite question.
    if (Current->overwrite == HOST_OVERWRITE_NONE) return ANSWER_NO;
    if (!isatty(0)) return ANSWER_NO;
    fprintf(stderr, "%s [y]es, [n]o, [c]ancel: ", text);
    fflush(stderr);
    char line[16];
    if (!fgets(line, sizeof line, stdin)) return ANSWER_NO;
    return line[0] == 'y' || line[0] == 'Y' ? ANSWER_YES : line[0] == 'c' || line[0] == 'C' ? ANSWER_CANCEL : ANSWER_NO;
  }
  // The start-up prompt (the one task-modal box) is answered as a user who
  // goes on would answer it.
  if (flags & BOX_TASKMODAL) return kind == BOX_YESNO ? ANSWER_YES : ANSWER_OK;
  if (Current->printErrors) fprintf(stderr, "%s: %s\n", caption, text);
  if (kind == BOX_YESNO) return ANSWER_NO;  // never abort on our own
  return ANSWER_OK;
}

void FileCreated(const char* path) {
  if (Current->listFiles) printf("%s: %s\n", Current->testOnly ? "  testing" : "  inflating", path);
  if (Current->fileSeen) Current->fileSeen(path, Current->context);
}

// Finds the configuration block: a file that starts with a ZIP record is a
// plain archive (its first byte is the archive start); otherwise the first
// copy of the marker starts the block. The file is scanned in chunks that
// overlap by one block, so a block across a chunk boundary is found too.
bool LoadConfig(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  static const uint8_t kMarker[CONFIG_MARKER_SIZE] = {CONFIG_MARKER_BYTES};
  StubConfigRecord config = {{CONFIG_MARKER_BYTES}, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0xFFFF, {8}, 0, {}};
  const size_t kBlock = sizeof config;
  std::vector<uint8_t> chunk(1 << 16);
  size_t have = fread(chunk.data(), 1, chunk.size(), f);
  bool plainZip = have >= 2 && chunk[0] == 'P' && chunk[1] == 'K';
  while (!plainZip && have >= kBlock) {
    size_t i = 0;
    for (; i + kBlock <= have; ++i)
      if (memcmp(&chunk[i], kMarker, sizeof kMarker) == 0) break;
    if (i + kBlock <= have) {
      memcpy(&config, &chunk[i], kBlock);
      break;
    }
    // Keep the last kBlock - 1 bytes: a block may start among them.
    memmove(chunk.data(), chunk.data() + have - (kBlock - 1), kBlock - 1);
    size_t more = fread(chunk.data() + kBlock - 1, 1, chunk.size() - (kBlock - 1), f);
    if (more == 0) break;
    have = kBlock - 1 + more;
  }
  fclose(f);
  StubConfig = config;
  return true;
}

}  // namespace

int HostRunExtraction(const HostRunOptions& options, int* filesDone) {
  if (filesDone) *filesDone = 0;
  if (!options.archivePath || strlen(options.archivePath) >= SELF_PATH_SIZE) return HOST_RUN_NO_INPUT;
  // The host's folders are UTF-8, as the stub keeps them: any that fits.
  if (options.outputFolder && strlen(options.outputFolder) >= UNZIP_FOLDER_TEXT_SIZE) return HOST_RUN_NO_INPUT;
  if (!LoadConfig(options.archivePath)) return HOST_RUN_NO_INPUT;

  Current = &options;
  const HostUserRecord savedUser = HostUser;
  HostUser.answerBox = options.answerBox ? options.answerBox : AnswerBox;
  HostUser.fileCreated = FileCreated;
  HostUser.discardWrites = options.testOnly;

  StartupState = StartupStateRecord();
  RunState = RunStateRecord();
  RunState.currentDisk = 1;
  strcpy(StartupState.SelfPath, options.archivePath);

  // Both survive a return through the recovery point. Without its text
  // buffers the stub ends with EXIT_FAILED.
  volatile int result = EXIT_FAILED;
  RecoveryPointRecord startup;
  RecoveryPointRecord* volatile outer = AbortState.RecoveryPoint;
  const int refused = ESTABLISH_RECOVERY_POINT(startup);
  if (refused) {
    // Start-up refused the file: the stub ends with the abort's code.
    result = refused;
  } else if (AllocateTextBuffers()) {
    // The stub's own start-up, as on a current Windows, with no command
    // line; the entry point is the builder's to check (plain archives have
    // none).
    if (RunStartupSequence("", HOST_WINDOWS_VERSION, 0) != STARTUP_GO_ON) {
      result = StartupState.Outcome;
    } else {
      strcpy(StartupState.UnzipFolder, options.outputFolder ? options.outputFolder : "");
      StartupState.OverwriteWithoutPrompt = options.testOnly || options.overwrite == HOST_OVERWRITE_ALL;
      RunState.password = options.password;
      if (options.runCommand && strlen(options.runCommand) < sizeof StartupState.RunCommand) {
        StubConfig.flags |= CFG_RUN;
        strcpy(StartupState.RunCommand, options.runCommand);
      }
      for (int run = 0; run < options.runs; ++run) {
        // Each run counts its own progress, as each Unzip does.
        ResetRunProgress(options.meterShown);
        RunState.filesDone = 0;
        result = RunExtraction();
      }
      if (filesDone) *filesDone = RunState.filesDone;
    }
  }
  AbortState.RecoveryPoint = outer;
  ReleaseProgramFile();
  ReleaseStartupState();
  HostUser = savedUser;
  Current = nullptr;
  return result;
}
