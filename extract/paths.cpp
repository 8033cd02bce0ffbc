// Output paths: the unzip folder joined with the entry name, the folders on
// the way, the overwrite question, and the rules that keep every entry
// inside the unzip folder.
#include "extract/paths.h"

#include <string.h>

#include "extract/name_rules.h"
#include "extract/run_events.h"
#include "extract/run_state.h"
#include "extract/text.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"

const char kUnsafeNameText[] = "Unsafe name in Zip file, unzip operation cancelled: %s";
const char kPathTooLongText[] = "Name too long for the \"Unzip To\" folder, unzip operation cancelled: %s";

int PathExists(const char* path) { return FindPath(path, nullptr); }

int MakeFolder(const char* path) { return CreateFolder(path); }

int IsValidDrive(const char* path) {
  char root[4] = {path[0], ':', '\\', 0};
  return DriveType(root) > 1 ? 1 : 0;
}

static bool IsFolderName(const char* name) {
  uint32_t n = TextLength(name);
  return n && IsSeparator(name[n - 1]);
}

static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

int IsUnsafeEntryName(const char* name) { return BrokenEntryNameRule(name) != NAME_RULES_KEPT; }

// The entry is refused before anything of it is written.
[[noreturn]] static void RefuseEntry(const char* text) {
  // The name is shorter than NAME_TEXT_SIZE: the text fits the buffer.
  FormatText(StartupState.MessageBuffer, text, RunState.name);
  FatalError(StartupState.MessageBuffer);
}

// Length of the unzip folder plus the separator that joins it to a name.
// The folder is measured within its own buffer: one without a NUL there
// counts as too long for any name.
static uint32_t FolderPrefixLength() {
  const char* folder = StartupState.UnzipFolder;
  uint32_t n = 0;
  while (n < sizeof StartupState.UnzipFolder && folder[n]) ++n;
  if (n == sizeof StartupState.UnzipFolder) return NAME_BUFFER_SIZE;
  return n && !IsSeparator(folder[n - 1]) ? n + 1 : n;
}

void CheckEntryName() {
  if (IsUnsafeEntryName(RunState.name)) RefuseEntry(kUnsafeNameText);
  if (FolderPrefixLength() + TextLength(RunState.name) >= NAME_BUFFER_SIZE) RefuseEntry(kPathTooLongText);
}

int PrefixUnzipFolder() {
  char* name = RunState.name;
  const char* folder = StartupState.UnzipFolder;
  if (folder[0]) {
    const char* entry = IsSeparator(name[0]) ? name + 1 : name;
    if (FolderPrefixLength() + TextLength(entry) >= NAME_BUFFER_SIZE) RefuseEntry(kPathTooLongText);
    char work[NAME_BUFFER_SIZE];
    TextCopy(work, folder);
    AppendBackslash(work);
    TextCopy(work + TextLength(work), entry);
    TextCopy(name, work);
  }
  for (char* p = name; *p; ++p)
    if (*p == '/') *p = '\\';
  return 1;
}

const char* RunProgramName(const char* command, uint32_t* length) {
  char stop = ' ';
  if (*command == '"') {
    ++command;
    stop = '"';
  }
  uint32_t n = 0;
  while (command[n] && command[n] != stop) ++n;
  *length = n;
  return command;
}

// A letter or separator as Windows matches it in a name.
static char Folded(char c) { return c == '/' ? '\\' : Upper(c); }

int IsRunProgramPath(const char* path) {
  if (!(StubConfig.flags & CFG_RUN)) return 0;
  const uint32_t prefix = StartupState.UnzipFolder[0] ? FolderPrefixLength() : 0;
  if (TextLength(path) < prefix) return 0;
  path += prefix;
  uint32_t length;
  const char* program = RunProgramName(StartupState.RunCommand, &length);
  for (uint32_t i = 0; i < length; ++i)
    if (Folded(path[i]) != Folded(program[i])) return 0;  // also where path ends first
  return path[length] == 0;
}

int CreateEntryFolders() {
  char work[FOLDERS_WORK_SIZE];
  const char* name = RunState.name;
  if (IsFolderName(name)) {
    // A folder entry: the unzip folder, a separator if needed, then the
    // name as read. Both are bounded (each is shorter than its buffer).
    const char* folder = StartupState.UnzipFolder;
    char* end = TextCopy(work, folder);
    if (work[0] && !IsSeparator(end[-1])) *end++ = '\\';
    TextCopy(end, name);
  } else {
    TextCopy(work, name);
  }

  // The folders of the last path are known to exist (and its drive, which
  // every path of the run shares, to be valid): a file in the same folder
  // as the one before it costs no look-up at all.
  char* known = RunState.knownFolder;
  const char* stop = BaseName(work);
  const uint32_t folderLength = static_cast<uint32_t>(stop - work);
  if (folderLength && !memcmp(work, known, folderLength) && !known[folderLength]) return 1;

  if (work[0] && work[1] == ':' && !IsValidDrive(work)) {
    work[1] = 0;
    FormatText(StartupState.MessageBuffer, MessageText(MSG_INVALID_DRIVE), work);
    FatalError(StartupState.MessageBuffer);
  }

  // Creation starts after a UNC server and share, which are never created.
  char* scan = work;
  if (IsSeparator(work[0]) && IsSeparator(work[1])) {
    scan = work + 2;
    while (*scan && !IsSeparator(*scan)) ++scan;
    if (*scan) {
      ++scan;
      while (*scan && !IsSeparator(*scan)) ++scan;
    }
  }
  if (IsSeparator(*scan)) ++scan;

  while (scan < stop) {
    while (*scan && !IsSeparator(*scan)) ++scan;
    if (!*scan) break;
    *scan = 0;
    bool bareDrive = scan - work == 2 && work[1] == ':';
    if (!PathExists(work) && !bareDrive && !MakeFolder(work)) {
      // A path too long for the buffer is cut by FormatText.
      FormatText(StartupState.MessageBuffer, MessageText(MSG_FOLDER_NOT_CREATED), work);
      FatalError(StartupState.MessageBuffer);
    }
    *scan++ = '\\';
  }
  // Every folder before the name exists now (the path, with the separator
  // that ends its folder part, is shorter than the buffer).
  memcpy(known, work, folderLength);
  known[folderLength] = 0;
  return 1;
}

void ForgetKnownFolders() { RunState.knownFolder[0] = 0; }

int ConfirmOverwrite() {
  if (StartupState.OverwriteWithoutPrompt) return 1;
  if (!PathExists(RunState.name)) return 1;
  // While the question is open the user may remove folders.
  ForgetKnownFolders();
  RefreshProgress();
  TextCopy(RunState.outputName, RunState.name);
  char* text = StartupState.MessageBuffer;
  FormatText(text, MessageText(MSG_OVERWRITE_QUESTION), RunState.outputName);
  int answer = ShowBox(text, kBoxCaption, BOX_YESNOCANCEL);
  if (answer == ANSWER_CANCEL) AbortRun(EXIT_STOPPED);
  // Nobody to ask (a silent run): the file is not overwritten, and the run
  // fails, as the question said what stopped it.
  if (answer == ANSWER_NONE) AbortRun(EXIT_FAILED);
  return answer == ANSWER_YES ? 1 : 0;
}
