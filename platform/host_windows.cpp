// The host's file calls on Windows (host_files.h), for the builder built
// for Windows, whose --test runs the core with the host's stand-in for the
// user: wide-character file calls on UTF-8 paths, and the code page
// conversion of entry names by the system's own tables.
#include <windows.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host_files.h"
#include "platform/windows_text.h"

// Every path of the core fits: each is shorter than PATH_TEXT_SIZE bytes,
// and a UTF-16 form never has more units than its UTF-8 form has bytes.
enum : int { HOST_PATH_UNITS = PATH_TEXT_SIZE + LONG_PATH_PREFIX_UNITS };

// `path` (UTF-8) in the form the wide file calls take at any length; false
// when it is too long.
static bool WidePath(const char* path, wchar_t (&wide)[HOST_PATH_UNITS]) {
  wchar_t given[PATH_TEXT_SIZE];
  const wchar_t* form = LongPathForm(WideFromText(path, given, PATH_TEXT_SIZE), wide, HOST_PATH_UNITS);
  if (!form[0]) return false;
  if (form != wide) memmove(wide, form, (wcslen(form) + 1) * sizeof *form);
  return true;
}

static HANDLE Handle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

// An input file may be renamed while it is open, as the builder's --test
// does when it swaps the diskettes of a spanned set.
FileHandle HostOpenFile(const char* path, bool create) {
  wchar_t w[HOST_PATH_UNITS];
  if (!WidePath(path, w)) return FILE_ERROR;
  HANDLE h = create ? CreateFileW(w, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)
                    : CreateFileW(w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // INVALID_HANDLE_VALUE is -1, which is FILE_ERROR.
  return reinterpret_cast<FileHandle>(h);
}

int32_t HostReadFile(FileHandle h, void* buffer, uint32_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!ReadFile(Handle(h), p + done, count - done, &n, nullptr)) return -1;
    if (n == 0) break;
    done += n;
  }
  return static_cast<int32_t>(done);
}

int32_t HostWriteFile(FileHandle h, const void* buffer, uint32_t count) {
  DWORD n = 0;
  if (!WriteFile(Handle(h), buffer, count, &n, nullptr) || n == 0) return -1;
  return static_cast<int32_t>(n);
}

int64_t HostSeekFile(FileHandle h, int64_t offset, int origin) {
  static_assert(SEEK_FROM_BEGIN == FILE_BEGIN && SEEK_FROM_CURRENT == FILE_CURRENT && SEEK_FROM_END == FILE_END,
                "the seek origins are Windows' own");
  LARGE_INTEGER distance, at;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(Handle(h), distance, &at, static_cast<DWORD>(origin))) return -1;
  return at.QuadPart;
}

void HostCloseFile(FileHandle h) { CloseHandle(Handle(h)); }

int HostFindPath(const char* path, int* isFolder) {
  wchar_t w[HOST_PATH_UNITS];
  if (!WidePath(path, w) || !w[0]) return 0;
  DWORD attributes = GetFileAttributesW(w);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (isFolder) *isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  return 1;
}

int HostCreateFolder(const char* path) {
  wchar_t w[HOST_PATH_UNITS];
  return WidePath(path, w) && CreateDirectoryW(w, nullptr) ? 1 : 0;
}

int HostRemoveFile(const char* path) {
  wchar_t w[HOST_PATH_UNITS];
  return WidePath(path, w) && DeleteFileW(w) ? 1 : 0;
}

void HostSetFileTime(FileHandle h, const struct tm& local) {
  SYSTEMTIME lt = {};
  lt.wYear = static_cast<WORD>(local.tm_year + 1900);
  lt.wMonth = static_cast<WORD>(local.tm_mon + 1);
  lt.wDay = static_cast<WORD>(local.tm_mday);
  lt.wHour = static_cast<WORD>(local.tm_hour);
  lt.wMinute = static_cast<WORD>(local.tm_min);
  lt.wSecond = static_cast<WORD>(local.tm_sec);
  SYSTEMTIME utc;
  FILETIME ft;
  if (TzSpecificLocalTimeToSystemTime(nullptr, &lt, &utc) && SystemTimeToFileTime(&utc, &ft))
    SetFileTime(Handle(h), &ft, &ft, &ft);
}

// Code pages by name: "UTF-8", "UTF-16LE" (no code page: the text is
// UTF-16 itself) or "CP" and the number; 0 for any other.
enum : UINT { UTF16_ITSELF = 1200 };
static UINT CodePage(const char* page) {
  if (strcmp(page, "UTF-8") == 0) return CP_UTF8;
  if (strcmp(page, "UTF-16LE") == 0) return UTF16_ITSELF;
  return strncmp(page, "CP", 2) == 0 ? static_cast<UINT>(strtoul(page + 2, nullptr, 10)) : 0;
}

// Writes `units` of UTF-16 into `out` in the code page `toPage`, as
// HostRecode describes.
static bool Recoded(UINT toPage, const wchar_t* wide, int units, char* out, size_t* room) {
  size_t bytes;
  if (toPage == UTF16_ITSELF) {
    bytes = sizeof(wchar_t) * static_cast<size_t>(units);
    if (bytes > *room) return false;
    memcpy(out, wide, bytes);
  } else {
    // No look-alike substitutes: a character that the page lacks fails.
    // (A room of 0 would ask WideCharToMultiByte for the size alone.)
    if (*room == 0) return false;
    BOOL substituted = FALSE;
    bool utf8 = toPage == CP_UTF8;
    int n = WideCharToMultiByte(toPage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, units, out,
                                static_cast<int>(*room < INT_MAX ? *room : INT_MAX), nullptr,
                                utf8 ? nullptr : &substituted);
    if (n <= 0 || substituted) return false;
    bytes = static_cast<size_t>(n);
  }
  *room -= bytes;
  return true;
}

bool HostRecode(const char* to, const char* from, const char* in, size_t length, char* out, size_t* room) {
  UINT fromPage = CodePage(from), toPage = CodePage(to);
  if (fromPage == 0 || toPage == 0 || fromPage == UTF16_ITSELF || length > INT_MAX) return false;
  if (length == 0) return true;
  // A character never takes fewer bytes in `from` than units in UTF-16.
  wchar_t* wide = static_cast<wchar_t*>(malloc(length * sizeof(wchar_t)));
  if (!wide) return false;
  int units =
      MultiByteToWideChar(fromPage, MB_ERR_INVALID_CHARS, in, static_cast<int>(length), wide, static_cast<int>(length));
  bool done = units > 0 && Recoded(toPage, wide, units, out, room);
  free(wide);
  return done;
}
