// Diskette switches of a spanned set.
#include "extract/spanned.h"

#include "extract/paths.h"
#include "extract/run_state.h"
#include "extract/text.h"
#include "platform/platform.h"
#include "base/abort.h"
#include "base/globals.h"
#include "base/messages.h"

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint16_t DiskNumberOfLabel(const char* label) {
  static const char kPrefix[] = "PKBACK#";
  for (int i = 0; i < 7; ++i)
    if (label[i] != kPrefix[i]) return NO_SET_LABEL;
  const char* p = label + 7;
  while (*p && *p != ' ' && *p != '.') ++p;
  while (*p && !IsDigit(*p)) ++p;
  if (!*p) return NO_SET_LABEL;
  uint16_t number = 0;
  for (; IsDigit(*p); ++p) number = static_cast<uint16_t>(number * 10 + (*p - '0'));
  return number;
}

uint16_t ReadDiskNumber(char drive) {
  const char root[4] = {drive, ':', '\\', 0};
  char label[VOLUME_LABEL_SIZE];
  if (!ReadVolumeLabel(root, label, sizeof label)) return NO_SET_LABEL;
  label[sizeof label - 1] = 0;
  return DiskNumberOfLabel(label);
}

void SpannedFileName(const char* path, int exeNames, char* name) {
  FileNameWithExtension(path, exeNames ? ".EXE" : ".ZIP", name);
}

void FileNameWithExtension(const char* path, const char* extension, char* name) {
  // SelfPath holds fewer than SELF_PATH_SIZE bytes: with 4 more for the
  // extension and the NUL the name always fits.
  static_assert(SPANNED_NAME_SIZE >= SELF_PATH_SIZE + 4, "room for the extension");
  char* end = TextCopy(name, path);
  char* dot = end;
  for (char* p = end; p > name && !IsSeparator(p[-1]) && p[-1] != ':'; --p)
    if (p[-1] == '.') {
      dot = p - 1;
      break;
    }
  TextCopy(dot, extension);
}

void SwitchToDisk(uint16_t disk, int exeNames) {
  // The user may change disks now: folders made sure of may be gone.
  ForgetKnownFolders();
  if (RunState.archive) {
    FileClose(RunState.archive);
    RunState.archive = 0;
  }
  const char drive = StartupState.SelfPath[0];
  char* text = StartupState.MessageBuffer;
  for (;;) {
    uint16_t found = ReadDiskNumber(drive);
    while (found == NO_SET_LABEL) {
      FormatText(text, MessageText(MSG_WRONG_DISK), static_cast<int>(disk));
      int answer = ShowBox(text, kBoxCaption, BOX_ABORTRETRYIGNORE | BOX_ICONQUESTION);
      if (answer == ANSWER_RETRY) {
        found = ReadDiskNumber(drive);
      } else if (answer == ANSWER_IGNORE) {
        found = disk;
      } else {
        // Abort, and a box that nobody answered (silent, or not shown at
        // all): asking again would loop for ever without anybody seeing it.
        AbortRun(answer == ANSWER_ABORT ? EXIT_STOPPED : EXIT_FAILED);
      }
    }
    RunState.currentDisk = found;
    if (found == disk) break;
    const char driveName[3] = {drive, ':', 0};
    FormatText(text, MessageText(MSG_INSERT_DISK), static_cast<int>(disk), driveName);
    const int answer = AskOkCancel(text, 0);
    if (answer != ANSWER_OK) AbortRun(answer == ANSWER_CANCEL ? EXIT_STOPPED : EXIT_FAILED);
  }
  char name[SPANNED_NAME_SIZE];
  SpannedFileName(StartupState.SelfPath, exeNames, name);
  FileHandle h = FileOpen(name, OPEN_SHARE_DENY_WRITE);
  if (h == FILE_ERROR) HeaderCorrupt();
  RunState.archive = h;
}

void SkipSpannedBytes(uint64_t count) {
  while (count) {
    const FileHandle h = RunState.archive;
    const int64_t at = FileSeek(h, 0, SEEK_FROM_CURRENT);
    const int64_t end = FileSeek(h, 0, SEEK_FROM_END);
    if (at < 0 || end < 0) return;  // the next read fails and says so
    const uint64_t left = end > at ? static_cast<uint64_t>(end - at) : 0;
    if (count <= left) {
      FileSeek(h, at + static_cast<int64_t>(count), SEEK_FROM_BEGIN);
      return;
    }
    // The skipped stretch goes on on the next diskette: the file stays at
    // its end, and the rest is skipped from the start of the next file.
    count -= left;
    SwitchToDisk(static_cast<uint16_t>(RunState.currentDisk + 1), RunState.spannedExeNames);
  }
}
