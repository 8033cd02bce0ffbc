// Output paths: the unzip folder joined with the entry name, the folders on
// the way, the overwrite question, and the rules that keep every entry
// inside the unzip folder.
#include "extract/paths.h"

#include <string.h>

#include "extract/run_events.h"
#include "extract/run_state.h"
#include "extract/text.h"
#include "stub/abort.h"
#include "stub/globals.h"
#include "stub/resources/messages.h"

const char kUnsafeNameText[] = "Unsafe name in Zip file, unzip operation cancelled: %s";
const char kPathTooLongText[] = "Name too long for the \"Unzip To\" folder, unzip operation cancelled: %s";

int PathExists(const char* path, int* attributes) {
  int isFolder = 0;
  if (!FindPath(path, &isFolder)) return 1;
  if (attributes && isFolder) *attributes = 0x10;
  return 0;
}

int MakeFolder(const char* path) { return CreateFolder(path) ? 0 : 1; }

int IsValidDrive(const char* path) {
  char root[4] = {path[0], ':', '\\', 0};
  return DriveType(root) > 1 ? 1 : 0;
}

static bool IsFolderName(const char* name) {
  uint32_t n = TextLength(name);
  return n && IsSeparator(name[n - 1]);
}

static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether the component [p, end) names a device: the part before the first
// "." with trailing blanks removed is one of the reserved names.
static bool IsDeviceName(const char* p, const char* end) {
  const char* stop = p;
  while (stop < end && *stop != '.') ++stop;
  while (stop > p && stop[-1] == ' ') --stop;
  char word[8];
  uint32_t n = static_cast<uint32_t>(stop - p);
  // cppcheck-suppress knownConditionTrueFalse ; it loses track of stop - p
  if (n < 3 || n > 7) return false;
  for (uint32_t i = 0; i < n; ++i) word[i] = Upper(p[i]);
  static const char kThree[][4] = {"CON", "PRN", "AUX", "NUL"};
  if (n == 3) {
    for (const char* d : kThree)
      if (word[0] == d[0] && word[1] == d[1] && word[2] == d[2]) return true;
    return false;
  }
  if (n == 4) {
    bool com = word[0] == 'C' && word[1] == 'O' && word[2] == 'M';
    bool lpt = word[0] == 'L' && word[1] == 'P' && word[2] == 'T';
    return (com || lpt) && word[3] >= '1' && word[3] <= '9';
  }
  static const char kConIn[] = "CONIN$", kConOut[] = "CONOUT$";
  const char* d = n == 6 ? kConIn : kConOut;
  for (uint32_t i = 0; i < n; ++i)
    if (word[i] != d[i]) return false;
  return true;
}

int IsUnsafeEntryName(const char* name) {
  // Empty: the output path would be the unzip folder itself. A leading
  // separator (which also covers a name of only separators): absolute, or
  // a UNC prefix.
  if (!name[0] || IsSeparator(name[0])) return 1;
  const char* p = name;
  while (*p) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) {
      if (*end == ':') return 1;  // drive letter or alternate data stream
      ++end;
    }
    // A component of dots and blanks with two dots or more is read as ".."
    // by Windows, which drops trailing dots and blanks.
    uint32_t dots = 0;
    bool onlyDots = end > p;
    for (const char* q = p; q < end; ++q) {
      if (*q == '.') ++dots;
      else if (*q != ' ') onlyDots = false;
    }
    if (onlyDots && dots >= 2) return 1;
    if (IsDeviceName(p, end)) return 1;
    p = *end ? end + 1 : end;
  }
  return 0;
}

// The entry is refused before anything of it is written.
[[noreturn]] static void RefuseEntry(const char* text) {
  // The name holds at most 200 characters: the text fits the 500 bytes.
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
  return n && !IsSeparator(folder[n - 1]) ? n + 1 : n;
}

void CheckEntryName() {
  if (IsUnsafeEntryName(RunState.name)) RefuseEntry(kUnsafeNameText);
  if (FolderPrefixLength() + TextLength(RunState.name) >= NAME_BUFFER_SIZE)
    RefuseEntry(kPathTooLongText);
}

int PrefixUnzipFolder() {
  char* name = RunState.name;
  const char* folder = StartupState.UnzipFolder;
  if (folder[0]) {
    const char* entry = IsSeparator(name[0]) ? name + 1 : name;
    if (FolderPrefixLength() + TextLength(entry) >= NAME_BUFFER_SIZE)
      RefuseEntry(kPathTooLongText);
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

int CreateEntryFolders() {
  char work[FOLDERS_WORK_SIZE];
  const char* name = RunState.name;
  if (IsFolderName(name)) {
    // A folder entry: the unzip folder, a separator if needed, then the
    // name as read. Both are bounded (263 + 1 + 263 < 520).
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
    if (PathExists(work, nullptr) && !bareDrive && MakeFolder(work)) {
      // The cut path is a prefix of a path of at most 519 bytes; the
      // message needs at most 50 more and the buffer holds 500, so the
      // path is shortened to fit.
      if (scan - work > 400) work[400] = 0;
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
  if (PathExists(RunState.name, nullptr)) return 1;
  // While the question is open the user may remove folders.
  ForgetKnownFolders();
  RefreshProgress();
  TextCopy(RunState.outputName, RunState.name);
  // Message 16 and a path of at most 263 characters fit in 320 bytes.
  char text[320];
  FormatText(text, MessageText(MSG_OVERWRITE_QUESTION), RunState.outputName);
  int answer = ShowBox(text, kBoxCaption, BOX_YESNOCANCEL);
  if (answer == ANSWER_CANCEL) AbortRun(EXIT_STOPPED);
  return answer == ANSWER_YES ? 1 : 0;
}
