// Windows side of the platform seam: each call is the Win32 function of the
// same meaning, the wide one wherever text is involved.
#include "platform/platform.h"

#include <stdarg.h>
#include <windows.h>

#include "platform/windows_state.h"
#include "platform/windows_text.h"

const WCHAR* WideFilePath(const char* path) {
  static WCHAR given[WIDE_TEXT_UNITS];
  static WCHAR full[LONG_PATH_PREFIX_UNITS + WIDE_TEXT_UNITS];
  return LongPathForm(WideFromText(path, given, WIDE_TEXT_UNITS), full, sizeof full / sizeof *full);
}

static FileHandle OpenFile(const char* path, DWORD access, DWORD share, DWORD disposition) {
  // INVALID_HANDLE_VALUE is -1, which is FILE_ERROR.
  return reinterpret_cast<FileHandle>(
      CreateFileW(WideFilePath(path), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle FileOpen(const char* path, int shareMode) {
  return OpenFile(path, GENERIC_READ,
                  shareMode == OPEN_SHARE_DENY_NONE ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ,
                  OPEN_EXISTING);
}

// Others may read a file while it is written, never write it: what the
// CRC is checked over is what the file holds (a program of installer mode
// is then held unchanged from the end of its write, HoldProgramFile).
FileHandle FileCreate(const char* path) {
  return OpenFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
}

int32_t FileRead(FileHandle h, void* buffer, uint32_t count) {
  UINT n = _lread(static_cast<HFILE>(h), buffer, count);
  return static_cast<int32_t>(n);  // HFILE_ERROR reads as -1
}

int32_t FileWrite(FileHandle h, const void* buffer, uint32_t count) {
  UINT n = _lwrite(static_cast<HFILE>(h), static_cast<LPCCH>(buffer), count);
  return static_cast<int32_t>(n);  // HFILE_ERROR reads as -1
}

int64_t FileSeek(FileHandle h, int64_t offset, int origin) {
  static_assert(SEEK_FROM_BEGIN == FILE_BEGIN && SEEK_FROM_CURRENT == FILE_CURRENT && SEEK_FROM_END == FILE_END,
                "the seek origins are Windows' own");
  LARGE_INTEGER distance, at;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(h), distance, &at, static_cast<DWORD>(origin))) return -1;
  return at.QuadPart;
}

// What _lclose does for a handle from CreateFileW.
void FileClose(FileHandle h) { CloseHandle(reinterpret_cast<HANDLE>(h)); }

void* MemAlloc(size_t size) { return LocalAlloc(LMEM_ZEROINIT, size); }

void MemFree(void* block) { LocalFree(block); }

namespace {

// Where the texts of silent boxes go (SetSilentBoxes).
struct SilentBoxesRecord {
  int silent;
  int consoleTried;  // the parent's console has been looked for
  HANDLE console;    // the parent's console window, or null
  HANDLE output;     // a standard output handed over by the parent, or null
  HANDLE log;        // the log file, or null
};
SilentBoxesRecord SilentBoxes;

// One piece of a line to each place: the console takes it wide, the
// handed-over output and the log in UTF-8.
void WriteSilentPiece(const WCHAR* text) {
  static char utf8[WIDE_TEXT_UNITS * UTF8_UNIT_BYTES];
  const int units = lstrlenW(text);
  DWORD written;
  if (SilentBoxes.console) WriteConsoleW(SilentBoxes.console, text, static_cast<DWORD>(units), &written, nullptr);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, utf8, sizeof utf8, nullptr, nullptr);
  if (bytes <= 0) return;
  if (SilentBoxes.output) WriteFile(SilentBoxes.output, utf8, static_cast<DWORD>(bytes), &written, nullptr);
  if (SilentBoxes.log) WriteFile(SilentBoxes.log, utf8, static_cast<DWORD>(bytes), &written, nullptr);
}

// One line "CAPTION: TEXT" (the text's own line breaks as they are).
void WriteSilentText(const WCHAR* caption, const WCHAR* text) {
  SilentBoxesRecord& b = SilentBoxes;
  if (!b.consoleTried) {
    b.consoleTried = 1;
    // A handle the parent gave as standard output (a file or a pipe) wins;
    // else the parent's console, as a program of the console would write.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A null or invalid handle is of FILE_TYPE_UNKNOWN.
    const DWORD type = GetFileType(out);
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
      b.output = out;
    } else if (AttachConsole(ATTACH_PARENT_PROCESS)) {
      b.console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
      if (b.console == INVALID_HANDLE_VALUE) b.console = nullptr;
    }
  }
  WriteSilentPiece(caption);
  WriteSilentPiece(L": ");
  WriteSilentPiece(text);
  WriteSilentPiece(L"\r\n");
}

}  // namespace

void SetSilentBoxes(int silent, const char* logPath) {
  SilentBoxes.silent = silent;
  if (silent && logPath && logPath[0] && !SilentBoxes.log) {
    // Added to, never cut: a deployment may gather the logs of several runs.
    HANDLE h = CreateFileW(WideFilePath(logPath), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Only a plain file: not a device that a name like "CON" or "\\.\..." opens.
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      h = INVALID_HANDLE_VALUE;
    }
    SilentBoxes.log = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
}

int ShowBox(const char* text, const char* caption, unsigned flags) {
  static WCHAR wideText[WIDE_TEXT_UNITS], wideCaption[WIDE_TEXT_UNITS];
  const UINT page = flags & BOX_ANSI_TEXT ? CP_ACP : CP_UTF8;
  WideFromText(text, wideText, WIDE_TEXT_UNITS, page);
  WideFromText(caption, wideCaption, WIDE_TEXT_UNITS, page);
  if (SilentBoxes.silent) {
    WriteSilentText(wideCaption, wideText);
    return ANSWER_NONE;
  }
  return MessageBoxW(WindowsState.mainDialog, wideText, wideCaption, flags & ~BOX_ANSI_TEXT);
}

int FormatText(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(dest, format, args);
  va_end(args);
  return n;
}

int FindPath(const char* path, int* isFolder) {
  const DWORD attributes = GetFileAttributesW(WideFilePath(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (isFolder) *isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  return 1;
}

int CreateFolder(const char* path) { return CreateDirectoryW(WideFilePath(path), nullptr) ? 1 : 0; }

int RemoveFile(const char* path) { return DeleteFileW(WideFilePath(path)) ? 1 : 0; }

unsigned DriveType(const char* root) { return GetDriveTypeA(root); }

int ReadVolumeLabel(const char* root, char* label, uint32_t size) {
  return GetVolumeInformationA(root, label, size, nullptr, nullptr, nullptr, nullptr, 0) ? 1 : 0;
}

void SetFileDosTime(FileHandle h, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  DosDateTimeToFileTime(dosDate, dosTime, &local);
  LocalFileTimeToFileTime(&local, &utc);
  SetFileTime(reinterpret_cast<HANDLE>(h), &utc, &utc, &utc);
}

// The wide value that a call left in `wide`, `n` units long as the call
// reports it, as UTF-8 in `buffer` when it is 1 to `maxUnits` units long.
static uint32_t TakeWideValue(const WCHAR* wide, DWORD n, char* buffer, uint32_t maxUnits) {
  if (n == 0 || n > maxUnits) return 0;
  return Utf8FromWide(wide, buffer, static_cast<int>(UTF8_UNIT_BYTES * maxUnits + 1)) ? n : 0;
}

static WCHAR ValueUnits[WIDE_TEXT_UNITS];

uint32_t GetEnvironmentText(const char* name, char* buffer, uint32_t maxUnits) {
  // The names are short ASCII ones ("TMP").
  WCHAR wideName[8];
  for (int i = 0; (wideName[i] = static_cast<uint8_t>(name[i])) != 0;) ++i;
  // A value longer than maxUnits is not copied: the call returns the size
  // it needs instead, which is larger.
  return TakeWideValue(ValueUnits, GetEnvironmentVariableW(wideName, ValueUnits, maxUnits + 1), buffer, maxUnits);
}

uint32_t GetWindowsFolder(char* buffer, uint32_t maxUnits) {
  return TakeWideValue(ValueUnits, GetWindowsDirectoryW(ValueUnits, maxUnits + 1), buffer, maxUnits);
}

int32_t TextToUtf8(const char* text, uint32_t length, int encoding, char* out, uint32_t size) {
  static WCHAR wide[WIDE_TEXT_UNITS];
  const UINT page = encoding == TEXT_UTF8 ? CP_UTF8 : encoding == TEXT_OEM ? CP_OEMCP : CP_ACP;
  // An empty text fails the first step (n is 0), and so the second.
  int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide, WIDE_TEXT_UNITS);
  int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, out, static_cast<int>(size - 1), nullptr, nullptr);
  if (m <= 0) return -1;
  out[m] = 0;
  return m;
}

int FoldBestFit(char* name) {
  static WCHAR wide[WIDE_TEXT_UNITS];
  int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, WIDE_TEXT_UNITS);
  int separator = 0;
  for (int i = 0; i < n; ++i) {
    // One unit at a time: a character with a two-byte form does not fit the
    // one byte offered and is left alone. A surrogate alone has no form
    // and comes out as the default character.
    char b = 0;
    if (wide[i] >= 0x80 && WideCharToMultiByte(CP_ACP, 0, wide + i, 1, &b, 1, nullptr, nullptr) == 1 && b > 0) {
      wide[i] = static_cast<WCHAR>(b);
      separator |= b == '\\' || b == '/';
    }
  }
  // Every replaced character took two bytes or more: the result fits.
  if (n) WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, static_cast<int>(n * UTF8_UNIT_BYTES + 1), nullptr, nullptr);
  return separator;
}

uint32_t TickCount() { return GetTickCount(); }

void ShowBusyCursor(int busy) { SetCursor(LoadCursorA(nullptr, busy ? IDC_WAIT : IDC_ARROW)); }

void SetWindowUtf8(HWND window, const char* text, UINT codePage) {
  static WCHAR wide[WIDE_TEXT_UNITS];
  SetWindowTextW(window, WideFromText(text, wide, WIDE_TEXT_UNITS, codePage));
}

HMODULE LoadSystemLibrary(const WCHAR* name) {
  WCHAR path[MAX_PATH + 32];
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  path[n++] = '\\';
  for (UINT i = 0; name[i] && n < sizeof path / sizeof *path - 1; ++i) path[n++] = name[i];
  path[n] = 0;
  return LoadLibraryExW(path, nullptr, 0);
}

// The stream of a file: its wide path, then ":Zone.Identifier".
static const WCHAR* ZoneStreamPath(const char* path) {
  static WCHAR stream[LONG_PATH_PREFIX_UNITS + WIDE_TEXT_UNITS + 20];
  static const WCHAR kStream[] = L":Zone.Identifier";
  const WCHAR* file = WideFilePath(path);
  uint32_t n = 0;
  while (n < WIDE_TEXT_UNITS + LONG_PATH_PREFIX_UNITS && file[n]) stream[n] = file[n], ++n;
  for (uint32_t i = 0; i < sizeof kStream / sizeof *kStream; ++i) stream[n + i] = kStream[i];
  return file[0] ? stream : L"";
}

int32_t ReadZoneIdentifier(const char* path, char* buffer, uint32_t size) {
  HANDLE h = CreateFileW(ZoneStreamPath(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  DWORD n = 0;
  if (!ReadFile(h, buffer, size - 1, &n, nullptr)) n = 0;
  CloseHandle(h);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

int WriteZoneIdentifier(const char* path, const char* text) {
  HANDLE h =
      CreateFileW(ZoneStreamPath(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD n = 0;
  const DWORD length = lstrlenA(text);
  const BOOL written = WriteFile(h, text, length, &n, nullptr) && n == length;
  CloseHandle(h);
  return written ? 1 : 0;
}
