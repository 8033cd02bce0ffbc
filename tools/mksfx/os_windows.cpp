// The operating-system seam on Windows: wide-character calls throughout,
// paths past MAX_PATH through the "\\?\" prefix, file ids from the open
// handle, a console control handler for Ctrl-C, BCryptGenRandom and
// CreateProcessW.
#include <windows.h>

#include "platform/windows_text.h"
// After windows.h, which they need.
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tools/mksfx/os.h"

namespace mksfx {
namespace os {
namespace {

// ---- Errors

// The error of the last failed call of this seam, kept apart from
// GetLastError, which the C++ runtime may change before ErrorText reads it.
DWORD g_error = ERROR_SUCCESS;

bool Fail() {
  g_error = GetLastError();
  return false;
}

bool Fail(DWORD error) {
  g_error = error;
  return false;
}

// The errors a build meets, in the C library's words on Linux, so that the
// two builds give the same messages.
struct ErrorWords {
  DWORD code;
  const char* text;
};
constexpr ErrorWords kErrorWords[] = {
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_INVALID_DRIVE, "No such file or directory"},
    {ERROR_BAD_NETPATH, "No such file or directory"},
    {ERROR_BAD_PATHNAME, "No such file or directory"},
    {ERROR_INVALID_NAME, "No such file or directory"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_SHARING_VIOLATION, "Permission denied"},
    {ERROR_LOCK_VIOLATION, "Permission denied"},
    {ERROR_FILE_EXISTS, "File exists"},
    {ERROR_ALREADY_EXISTS, "File exists"},
    {ERROR_DISK_FULL, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, "No space left on device"},
    {ERROR_DIRECTORY, "Not a directory"},
    {ERROR_DIR_NOT_EMPTY, "Directory not empty"},
    {ERROR_WRITE_PROTECT, "Read-only file system"},
    {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
    {ERROR_OUTOFMEMORY, "Cannot allocate memory"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
    {ERROR_CANT_RESOLVE_FILENAME, "Too many levels of symbolic links"},
    {ERROR_INVALID_PARAMETER, "Invalid argument"},
    {ERROR_BROKEN_PIPE, "Broken pipe"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
};

// ---- Text: UTF-8 and UTF-16
//
// Windows file names are UTF-16 that need not be well formed: a lone
// surrogate is a valid name. Such a unit becomes its 3-byte form and comes
// back from it unchanged, so the file can still be named, and the check of
// entry names refuses it as not UTF-8, as the Linux build refuses a name
// whose bytes are not UTF-8.

std::string Narrow(const wchar_t* w, size_t n) {
  std::string s(4 * n, '\0');
  s.resize(LenientUtf8FromUtf16(w, static_cast<uint32_t>(n), &s[0]));
  return s;
}

std::string Narrow(const std::wstring& w) { return Narrow(w.data(), w.size()); }

std::wstring Widen(const std::string& s) {
  std::wstring w(s.size(), L'\0');
  w.resize(LenientUtf16FromUtf8(s.data(), static_cast<uint32_t>(s.size()), &w[0], static_cast<uint32_t>(w.size())));
  return w;
}

// ---- Paths

std::wstring FullPathOf(const std::wstring& w) {
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  full.resize(n);
  return full;
}

// The path as the wide calls take it: "\" separators, and at any length
// (LongPathForm: absolute, with the "\\?\" prefix when it is long).
std::wstring SystemPath(const std::string& path) {
  std::wstring w = Widen(path);
  if (w.empty()) return w;
  std::wstring form(w.size() + MAX_PATH + LONG_PATH_PREFIX_UNITS, L'\0');
  for (;;) {
    const WCHAR* p = LongPathForm(w.c_str(), &form[0], static_cast<uint32_t>(form.size()));
    if (p[0]) return p;
    // The full path was longer than the room (a relative path under a long
    // current folder): more room, up to what any path can take.
    if (form.size() > 32768) return w;
    form.resize(form.size() * 2);
  }
}

// Seconds since 1970 of a FILETIME (100 ns units since 1601).
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kFileTime1970 = 116444736000000000;

time_t UnixTime(const FILETIME& ft) {
  int64_t units = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - kFileTime1970;
  int64_t seconds = units / kFileTimeUnitsPerSecond;
  if (units % kFileTimeUnitsPerSecond < 0) --seconds;  // towards the past, as st_mtime
  return time_t(seconds);
}

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The largest count one ReadFile or WriteFile call is given.
constexpr size_t kMaxTransfer = 1u << 30;

// Six characters for a unique name.
std::string RandomSuffix() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[6];
  if (!RandomBytes(bytes, sizeof bytes)) {
    uint64_t t = GetTickCount64() ^ GetCurrentProcessId();
    for (uint8_t& b : bytes) b = uint8_t(t >>= 5);
  }
  std::string s;
  for (uint8_t b : bytes) s += kAlphabet[b % (sizeof kAlphabet - 1)];
  return s;
}

// Unique names beside each other are tried this many times.
constexpr int kUniqueTries = 100;

// ---- Interrupts

SRWLOCK g_interruptLock = SRWLOCK_INIT;
std::wstring g_interruptPath[INTERRUPT_SLOTS][3];  // for each slot: file, second file, folder
UINT g_savedOutputCodePage;

void RestoreOutput() {
  if (g_savedOutputCodePage) SetConsoleOutputCP(g_savedOutputCodePage);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // Held to the end: the build cannot name new files meanwhile.
  AcquireSRWLockExclusive(&g_interruptLock);
  // The temporary file is open with delete sharing: it goes when the
  // process ends and its handle closes.
  for (const auto& paths : g_interruptPath) {
    if (!paths[0].empty()) DeleteFileW(paths[0].c_str());
    if (!paths[1].empty()) DeleteFileW(paths[1].c_str());
    if (!paths[2].empty()) RemoveDirectoryW(paths[2].c_str());
  }
  RestoreOutput();
  // What the system's own handler does with Ctrl-C.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// ---- Programs

// Appends `arg` quoted so that the C runtime's argument splitting gives it
// back unchanged: backslashes are literal except in front of a quote.
void AppendArgument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

std::wstring EnvironmentText(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, &value[0], n);
  value.resize(n);
  return value;
}

}  // namespace

std::string ErrorText() {
  for (const ErrorWords& e : kErrorWords)
    if (e.code == g_error) return e.text;
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, g_error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n ? Narrow(text, n) : "";
  LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return (s.empty() ? "Windows error" : s) + " (" + std::to_string(g_error) + ")";
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string ProgramFolder() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &self[0], DWORD(self.size()));
    if (n == 0) return "";
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::string path = Narrow(self);
  size_t slash = LastSeparator(path);
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(words[i], wcslen(words[i])));
  LocalFree(words);
  return args;
}

void StartOutput() {
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    g_savedOutputCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(RestoreOutput);
  }
}

void CodePages(std::string& ansi, std::string& oem) {
  ansi = "CP" + std::to_string(GetACP());
  oem = "CP" + std::to_string(GetOEMCP());
}

std::string FoldCase(const std::string& name) {
  std::wstring wide = Widen(name);
  if (wide.empty()) return name;
  // The system's own upper-case table, as the file system compares names.
  std::wstring upper(wide.size(), L'\0');
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), int(wide.size()), &upper[0],
                        int(upper.size()), nullptr, nullptr, 0);
  if (n <= 0) return name;
  upper.resize(size_t(n));
  return Narrow(upper);
}

bool Stat(const std::string& path, FileInfo& info) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through symbolic
  // links and junctions to what they name; backup semantics open folders.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  BY_HANDLE_FILE_INFORMATION bhfi;
  bool ok = GetFileInformationByHandle(h, &bhfi) != 0;
  DWORD type = GetFileType(h);
  if (!ok) Fail();
  CloseHandle(h);
  if (!ok) return false;
  info.kind = (bhfi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::FOLDER
              : type == FILE_TYPE_DISK                           ? FileKind::FILE
                                                                 : FileKind::OTHER;
  info.size = (uint64_t(bhfi.nFileSizeHigh) << 32) | bhfi.nFileSizeLow;
  info.mtime = UnixTime(bhfi.ftLastWriteTime);
  info.id.volume = bhfi.dwVolumeSerialNumber;
  info.id.index = (uint64_t(bhfi.nFileIndexHigh) << 32) | bhfi.nFileIndexLow;
  return true;
}

bool Exists(const std::string& path) { return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool Readable(const std::string& path) {
  HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  CloseHandle(h);
  return true;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names) {
  std::string folder = path;
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(SystemPath(folder + "\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND || Fail();  // an empty drive root
  do {
    std::string n = Narrow(found.cFileName, wcslen(found.cFileName));
    if (n != "." && n != "..") names.push_back(n);
  } while (FindNextFileW(h, &found));
  bool ok = GetLastError() == ERROR_NO_MORE_FILES || Fail();
  FindClose(h);
  return ok;
}

bool LocalTime(time_t t, struct tm& local) {
  int64_t units = int64_t(t) * kFileTimeUnitsPerSecond + kFileTime1970;
  if (units < 0) return Fail(ERROR_INVALID_PARAMETER);
  FILETIME ft{DWORD(uint64_t(units)), DWORD(uint64_t(units) >> 32)};
  SYSTEMTIME utc, lt;
  // The zone's rules for that year, as the Linux build reads its zone file.
  TIME_ZONE_INFORMATION zone;
  if (!FileTimeToSystemTime(&ft, &utc) || !GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) ||
      !SystemTimeToTzSpecificLocalTime(&zone, &utc, &lt))
    return Fail();
  local = tm{};
  local.tm_year = lt.wYear - 1900;
  local.tm_mon = lt.wMonth - 1;
  local.tm_mday = lt.wDay;
  local.tm_hour = lt.wHour;
  local.tm_min = lt.wMinute;
  local.tm_sec = lt.wSecond;
  local.tm_wday = lt.wDayOfWeek;
  return true;
}

std::string FullPath(const std::string& path) {
  std::wstring w = Widen(path);
  return Narrow(FullPathOf(w));
}

MapResult MapFile(const std::string& path, const uint8_t*& data, uint64_t& size) {
  data = nullptr;
  size = 0;
  std::wstring w = SystemPath(path);
  DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return MapResult::NOT_REGULAR;
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail();
    return MapResult::FAILED;
  }
  LARGE_INTEGER length;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &length)) {
    CloseHandle(h);
    return MapResult::NOT_REGULAR;
  }
  MapResult result = MapResult::OK;
  if (length.QuadPart > 0) {
    // The view stays valid after both handles are closed.
    HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view) Fail();
    if (mapping) CloseHandle(mapping);
    if (view) {
      data = static_cast<const uint8_t*>(view);
      size = uint64_t(length.QuadPart);
    } else {
      result = MapResult::FAILED;
    }
  }
  CloseHandle(h);
  return result;
}

void UnmapFile(const uint8_t* data, uint64_t) {
  if (data) UnmapViewOfFile(data);
}

bool File::Open(const std::string& path, bool write) {
  Close();
  HANDLE h = CreateFileW(SystemPath(path).c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, kShareAll,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool File::CreateUnique(const std::string& prefix, std::string& made) {
  Close();
  for (int i = 0; i < kUniqueTries; ++i) {
    std::string name = prefix + RandomSuffix();
    // Delete sharing lets the interrupt handler remove the file while the
    // build still has it open.
    HANDLE h = CreateFileW(SystemPath(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(h);
      made = name;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return Fail();
  }
  return Fail(ERROR_FILE_EXISTS);
}

namespace {

// Reads at `at` (null: at the file pointer); the count, 0 at the end, or -1.
int64_t ReadSome(HANDLE h, void* p, size_t n, OVERLAPPED* at) {
  DWORD got = 0;
  if (ReadFile(h, p, DWORD(std::min(n, kMaxTransfer)), &got, at)) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  Fail();
  return -1;
}

OVERLAPPED At(uint64_t pos) {
  OVERLAPPED at{};
  at.Offset = DWORD(pos);
  at.OffsetHigh = DWORD(pos >> 32);
  return at;
}

}  // namespace

int64_t File::Read(void* p, size_t n) const { return ReadSome(H(handle_), p, n, nullptr); }

int64_t File::ReadAt(uint64_t pos, void* p, size_t n) const {
  OVERLAPPED at = At(pos);
  return ReadSome(H(handle_), p, n, &at);
}

int64_t File::WriteAt(uint64_t pos, const void* p, size_t n) const {
  OVERLAPPED at = At(pos);
  DWORD done = 0;
  if (!WriteFile(H(handle_), p, DWORD(std::min(n, kMaxTransfer)), &done, &at)) {
    Fail();
    return -1;
  }
  if (done == 0) {
    Fail(ERROR_DISK_FULL);
    return -1;
  }
  return done;
}

bool File::Truncate(uint64_t size) const {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(size);
  return (SetFilePointerEx(H(handle_), at, nullptr, FILE_BEGIN) && SetEndOfFile(H(handle_))) || Fail();
}

bool File::MakeExecutable() const { return true; }

bool File::Flush() const { return FlushFileBuffers(H(handle_)) || Fail(); }

bool File::Close() {
  if (handle_ == kNone) return true;
  HANDLE h = H(handle_);
  handle_ = kNone;
  return CloseHandle(h) || Fail();
}

bool Rename(const std::string& from, const std::string& to) {
  return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
         Fail();
}

bool RemoveFile(const std::string& path) { return DeleteFileW(SystemPath(path).c_str()) || Fail(); }

bool RemoveFolder(const std::string& path) { return RemoveDirectoryW(SystemPath(path).c_str()) || Fail(); }

bool EnsureFolder(const std::string& path) {
  return CreateDirectoryW(SystemPath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS || Fail();
}

bool MakeUniqueFolder(const std::string& prefix, std::string& made) {
  for (int i = 0; i < kUniqueTries; ++i) {
    std::string name = prefix + RandomSuffix();
    if (CreateDirectoryW(SystemPath(name).c_str(), nullptr)) {
      made = name;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return Fail();
  }
  return Fail(ERROR_ALREADY_EXISTS);
}

std::string TempFolder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return ".\\";
  return Narrow(buf, n);
}

bool LinkOrCopy(const std::string& target, const std::string& link) {
  std::wstring t = SystemPath(target), l = SystemPath(link);
  return CreateHardLinkW(l.c_str(), t.c_str(), nullptr) || CopyFileW(t.c_str(), l.c_str(), TRUE) || Fail();
}

void RemoveOnInterrupt(InterruptSlot slot, const std::string& file, const std::string& second,
                       const std::string& folder) {
  static bool installed = false;
  if (!installed) {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    installed = true;
  }
  std::wstring paths[3] = {file.empty() ? L"" : SystemPath(file), second.empty() ? L"" : SystemPath(second),
                           folder.empty() ? L"" : SystemPath(folder)};
  AcquireSRWLockExclusive(&g_interruptLock);
  for (int i = 0; i < 3; ++i) g_interruptPath[slot][i].swap(paths[i]);
  ReleaseSRWLockExclusive(&g_interruptLock);
}

bool RandomBytes(void* p, size_t n) {
  NTSTATUS status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(p), ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return status >= 0 || Fail(ERROR_GEN_FAILURE);
}

uint64_t MonotonicMs() { return GetTickCount64(); }

bool StderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string FindProgram(const std::string& name) {
  std::wstring dirs = EnvironmentText(L"PATH");
  std::wstring file = Widen(name) + L".exe";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(L';', start);
    if (end == std::wstring::npos) end = dirs.size();
    std::wstring dir = dirs.substr(start, end - start);
    start = end + 1;
    // A folder may be quoted, as a name with a ";" must be.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    std::wstring candidate = dir + file;
    DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Narrow(candidate);
  }
  return "";
}

bool RunProgram(const std::vector<std::string>& args, ProgramResult& result) {
  std::wstring application = Widen(args.at(0)), line;
  for (const std::string& a : args) AppendArgument(line, Widen(a));

  // Its standard output and error both go into one pipe, of which it
  // inherits only the writing end.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return Fail();
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, kShareAll, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nothing;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  // The application name is the full path: no search of the folders that
  // CreateProcessW would try before PATH.
  bool started = CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  if (!started) Fail();
  CloseHandle(writeEnd);
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!started) {
    CloseHandle(readEnd);
    return false;
  }
  CloseHandle(pi.hThread);
  result.output.clear();
  char buf[4096];
  DWORD got;
  while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) result.output.append(buf, got);
  CloseHandle(readEnd);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  result.exited = true;
  result.code = int(code);
  return true;
}

}  // namespace os
}  // namespace mksfx
