// Windows side of the platform seam: each call is the Win32 function of the
// same meaning.
#include "platform/platform.h"

#include <stdarg.h>
#include <windows.h>

#include "platform/windows_state.h"

FileHandle FileOpen(const char* path, int shareMode) {
  HFILE h = _lopen(path, shareMode);
  return h == HFILE_ERROR ? FILE_ERROR : static_cast<FileHandle>(h);
}

FileHandle FileCreate(const char* path) {
  HFILE h = _lcreat(path, 0);
  return h == HFILE_ERROR ? FILE_ERROR : static_cast<FileHandle>(h);
}

int32_t FileRead(FileHandle h, void* buffer, uint32_t count) {
  UINT n = _lread(static_cast<HFILE>(h), buffer, count);
  return static_cast<int32_t>(n);  // HFILE_ERROR reads as -1
}

int32_t FileWrite(FileHandle h, const void* buffer, uint32_t count) {
  UINT n = _lwrite(static_cast<HFILE>(h), static_cast<LPCCH>(buffer), count);
  return static_cast<int32_t>(n);  // HFILE_ERROR reads as -1
}

int32_t FileSeek(FileHandle h, int32_t offset, int origin) {
  return _llseek(static_cast<HFILE>(h), offset, origin);
}

void FileClose(FileHandle h) { _lclose(static_cast<HFILE>(h)); }

void* MemAlloc(size_t size) { return LocalAlloc(LMEM_ZEROINIT, size); }

void MemFree(void* block) { LocalFree(block); }

int ShowBox(const char* text, const char* caption, unsigned flags) {
  return MessageBoxA(WindowsState.mainDialog, text, caption, flags);
}

int FormatText(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(dest, format, args);
  va_end(args);
  return n;
}

int FindPath(const char* path, int* isFolder) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  if (isFolder) *isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  return 1;
}

int CreateFolder(const char* path) { return CreateDirectoryA(path, nullptr) ? 1 : 0; }

unsigned DriveType(const char* root) { return GetDriveTypeA(root); }

int ReadVolumeLabel(const char* root, char* label, uint32_t size) {
  return GetVolumeInformationA(root, label, size, nullptr, nullptr, nullptr, nullptr, 0) ? 1 : 0;
}

void SetFileDosTime(FileHandle h, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  DosDateTimeToFileTime(dosDate, dosTime, &local);
  LocalFileTimeToFileTime(&local, &utc);
  // The classic handle is the Win32 file handle.
  SetFileTime(reinterpret_cast<HANDLE>(h), &utc, &utc, &utc);
}

uint32_t GetEnvironmentText(const char* name, char* buffer, uint32_t size) {
  return GetEnvironmentVariableA(name, buffer, size);
}

uint32_t GetWindowsFolder(char* buffer, uint32_t size) {
  return GetWindowsDirectoryA(buffer, size);
}

uint32_t TickCount() { return GetTickCount(); }

void SetCurrentCursor(void* cursor) {
  if (cursor) SetCursor(static_cast<HCURSOR>(cursor));
}

const char* NextCharacter(const char* text) { return CharNextA(text); }

int32_t ConvertUtf8Name(const char* utf8, uint32_t length, char* ansi, uint32_t size) {
  static WCHAR wide[UTF8_CONVERT_MAX];
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, static_cast<int>(length), wide,
                              UTF8_CONVERT_MAX);
  // A character with no exact form comes out as the default character and
  // sets the flag. A failed first step leaves n at 0, which fails here too.
  BOOL usedDefault = FALSE;
  int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, n, ansi, static_cast<int>(size - 1),
                              nullptr, &usedDefault);
  if (m <= 0 || usedDefault) return -1;
  ansi[m] = 0;
  return m;
}
