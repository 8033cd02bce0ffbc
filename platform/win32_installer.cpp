// Windows side of installer mode: the private temporary folder, its
// removal, and starting the program. UTF-8 at the seam, wide calls inside.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32_random.h"
#include "platform/windows_text.h"

namespace {

enum : uint32_t {
  WIDE_PATH_SIZE = 1024,  // a path: the unzip folder and a program's name
  // A command line: FormatText writes no longer one.
  WIDE_COMMAND_SIZE = FORMAT_TEXT_SIZE,
  // "\\?\" before a path that starts with a drive letter: removal then
  // reaches names deeper than MAX_PATH, as unzipping did.
  LONG_PREFIX_UNITS = 4,
  // Removal descends one call per folder level, each with its search record
  // on the stack; a path of this size holds at most half as many levels.
  TREE_PATH_SIZE = 2048,
  STACK_RESERVE = 0x200000,  // the linker's default
  RANDOM_NAME_BYTES = 8,     // 64 bits of the name are unpredictable
  TEMP_FOLDER_TRIES = 8,
};
static_assert(TREE_PATH_SIZE / 2 * (sizeof(WIN32_FIND_DATAW) + 64) < STACK_RESERVE / 2,
              "the deepest removal fits the stack with room to spare");

WCHAR WidePath[WIDE_PATH_SIZE];
WCHAR WideFolder[WIDE_PATH_SIZE];
WCHAR WideCommand[WIDE_COMMAND_SIZE];
WCHAR TreePath[TREE_PATH_SIZE];

// Removes what TreePath[0, length) names: the folder's entries, then the
// folder itself.
void RemoveTree(uint32_t length) {
  WIN32_FIND_DATAW found;
  TreePath[length] = '\\';
  TreePath[length + 1] = '*';
  TreePath[length + 2] = 0;
  HANDLE search = FindFirstFileW(TreePath, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const WCHAR* name = found.cFileName;
      if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
      uint32_t end = length + 1;
      while (*name && end < TREE_PATH_SIZE - 3) TreePath[end++] = *name++;
      if (*name) continue;  // too deep to name: left in place
      TreePath[end] = 0;
      const DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The link itself goes; what it points at is not touched.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(TreePath);
        else
          DeleteFileW(TreePath);
        continue;
      }
      SetFileAttributesW(TreePath, FILE_ATTRIBUTE_NORMAL);
      if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(end);
      else
        DeleteFileW(TreePath);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  TreePath[length] = 0;
  RemoveDirectoryW(TreePath);
}

}  // namespace

int MakePrivateTempFolder(char* path, uint32_t maxUnits) {
  path[0] = 0;
  DWORD n = GetTempPathW(WIDE_PATH_SIZE, WidePath);  // ends in a backslash
  const DWORD units = n + 3 + 2 * RANDOM_NAME_BYTES;
  if (n == 0 || units >= WIDE_PATH_SIZE || units > maxUnits) return 0;
  for (uint32_t attempt = 0; attempt < TEMP_FOLDER_TRIES; ++attempt) {
    uint8_t random[RANDOM_NAME_BYTES];
    if (!RandomBytes(random, sizeof random)) return 0;
    WCHAR* p = WidePath + n;
    *p++ = 's';
    *p++ = 'f';
    *p++ = 'x';
    for (uint32_t i = 0; i < sizeof random; ++i) {
      *p++ = "0123456789abcdef"[random[i] >> 4];
      *p++ = "0123456789abcdef"[random[i] & 15];
    }
    *p = 0;
    if (!Utf8FromWide(WidePath, path, static_cast<int>(UTF8_UNIT_BYTES * maxUnits + 1))) return 0;
    if (CreateDirectoryW(WidePath, nullptr)) return 1;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return 0;
  }
  return 0;
}

void RemoveFolderTree(const char* path) {
  // A full path with a drive letter (the temporary folder's) gets the
  // prefix; any other is taken as it is.
  const bool drive = path[0] && path[1] == ':' && path[2] == '\\';
  const uint32_t prefix = drive ? uint32_t{LONG_PREFIX_UNITS} : 0;
  if (!WideFromText(path, TreePath + prefix, TREE_PATH_SIZE - 3 - LONG_PREFIX_UNITS)[0]) return;
  if (drive) {
    TreePath[0] = TreePath[1] = TreePath[3] = '\\';
    TreePath[2] = '?';
  }
  uint32_t n = 0;
  while (TreePath[n]) ++n;
  RemoveTree(n);
}

uint32_t FullPathOf(const char* path, char* out, uint32_t size) {
  DWORD n = GetFullPathNameW(WideFromText(path, WidePath, WIDE_PATH_SIZE), WIDE_PATH_SIZE, WideFolder, nullptr);
  return n && n < WIDE_PATH_SIZE && Utf8FromWide(WideFolder, out, static_cast<int>(size)) ? n : 0;
}

uint32_t GetSystemFolder(char* out, uint32_t size) {
  UINT n = GetSystemDirectoryW(WidePath, WIDE_PATH_SIZE);
  return n && n < WIDE_PATH_SIZE && Utf8FromWide(WidePath, out, static_cast<int>(size)) ? n : 0;
}

uint32_t RunProgram(const char* application, const char* commandLine, const char* folder,
                    uint32_t* exitCode) {
  if (!WideFromText(application, WidePath, WIDE_PATH_SIZE)[0] || !WideFromText(folder, WideFolder, WIDE_PATH_SIZE)[0] ||
      !WideFromText(commandLine, WideCommand, WIDE_COMMAND_SIZE)[0])
    return ERROR_FILENAME_EXCED_RANGE;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(WidePath, WideCommand, nullptr, nullptr, FALSE, 0, nullptr, WideFolder, &startup,
                      &process))
    return GetLastError();
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  *exitCode = code;
  return 0;
}
