// Windows side of installer mode: the private temporary folder, held open
// from its creation to its removal; the program, held open from its write
// to its end; starting the program in a job and waiting for the whole job;
// removing the folder by handle. UTF-8 at the seam, wide calls inside.
//
// What another process of the same user can do is the measure here: it can
// write into %TMP%, start the self-extractor with any command line, and
// watch for the folder to appear. So:
// - the folder is created and opened in one call (NtCreateFile, FILE_CREATE),
//   never looked up again by name while it is in use, and held without
//   delete sharing, so that it can be neither renamed nor replaced;
// - when the process is elevated, the folder gets a protected DACL (SYSTEM
//   and Administrators, nothing inherited from %TMP%), so that no
//   unelevated process can put anything into it;
// - the program is held without write or delete sharing from the moment
//   its write has ended until it has run, and is started only when this
//   run wrote it;
// - removal opens every entry relative to the folder that lists it, never
//   follows a link, and deletes by handle.
#include <windows.h>
#include <winternl.h>
#include <sddl.h>

#include "platform/platform.h"
#include "platform/win32_random.h"
#include "platform/windows_text.h"

namespace {

enum : uint32_t {
  WIDE_PATH_SIZE = 1024,  // a path: the unzip folder and a program's name
  // A command line: FormatText writes no longer one.
  WIDE_COMMAND_SIZE = FORMAT_TEXT_SIZE,
  // A full path in the form NtCreateFile takes: at most 7 units of prefix
  // ("\??\UNC") before it.
  NT_PATH_SIZE = WIDE_PATH_SIZE + 8,
  RANDOM_NAME_BYTES = 8,  // 64 bits of the name are unpredictable
  TEMP_FOLDER_TRIES = 8,
  // Removal descends one call per folder level, each with its listing
  // buffer on the stack: a tree deeper than this is left in place.
  REMOVE_DEPTH_MAX = 256,
  // One FILE_ID_BOTH_DIR_INFO with the longest name (255 units) fits.
  LISTING_SIZE = 1024,
  // A folder that still holds something (a handle another process has not
  // yet let go of) is tried again, for at most REMOVE_TRIES * REMOVE_PAUSE_MS.
  REMOVE_TRIES = 40,
  REMOVE_PAUSE_MS = 50,
  // The key of the job's messages on its completion port.
  JOB_KEY = 1,
};
static_assert(sizeof(FILE_ID_BOTH_DIR_INFO) + 255 * sizeof(WCHAR) <= LISTING_SIZE,
              "the longest name fits the listing buffer");
static_assert(REMOVE_DEPTH_MAX * (LISTING_SIZE + 256) < 0x100000, "the deepest removal fits the stack");

// What NtCreateFile says when the name is taken.
constexpr NTSTATUS NAME_TAKEN = static_cast<NTSTATUS>(0xC0000035);

// SYSTEM and Administrators, full control, inherited by everything inside;
// "P": nothing inherited from the folder above.
const WCHAR kProtectedFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The file system's identity of an open file or folder.
struct FileIdentity {
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
  DWORD attributes;
};

struct InstallerStateRecord {
  HANDLE folder;  // the private folder, from creation to removal; null: none
  FileIdentity folderId;
  HANDLE program;  // the program written by this run, until it has ended; null: none
};
InstallerStateRecord InstallerState;

WCHAR WidePath[WIDE_PATH_SIZE];
WCHAR WideFolder[WIDE_PATH_SIZE];
WCHAR WideCommand[WIDE_COMMAND_SIZE];
// The private folder's full path, as GetTempPathW gives it and as
// NtCreateFile takes it.
WCHAR FolderPath[WIDE_PATH_SIZE];
WCHAR FolderNtPath[NT_PATH_SIZE];
uint32_t FolderNtUnits;

bool IdentityOf(HANDLE h, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->indexHigh = info.nFileIndexHigh;
  id->indexLow = info.nFileIndexLow;
  id->attributes = info.dwFileAttributes;
  return true;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

void CloseHeld(HANDLE* h) {
  if (*h) CloseHandle(*h);
  *h = nullptr;
}

// NtCreateFile on `name` (`units` long, no NUL needed), relative to `root`
// when it is given. Null when it fails, with the reason in *failure when
// asked for.
HANDLE OpenNt(HANDLE root, const WCHAR* name, uint32_t units, ACCESS_MASK access, ULONG share, ULONG disposition,
              ULONG options, PSECURITY_DESCRIPTOR security = nullptr, NTSTATUS* failure = nullptr) {
  UNICODE_STRING text;
  text.Buffer = const_cast<WCHAR*>(name);
  text.Length = static_cast<USHORT>(units * sizeof(WCHAR));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object = {};
  object.Length = sizeof object;
  object.RootDirectory = root;
  object.ObjectName = &text;
  object.Attributes = OBJ_CASE_INSENSITIVE;
  object.SecurityDescriptor = security;
  IO_STATUS_BLOCK status;
  HANDLE h = nullptr;
  const NTSTATUS result = NtCreateFile(&h, access | SYNCHRONIZE, &object, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                                       share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (failure) *failure = result;
  return NT_SUCCESS(result) ? h : nullptr;
}

// Deletes the open entry `h` (opened with DELETE and FILE_WRITE_ATTRIBUTES):
// a read-only one loses that attribute first, as deletion asks.
bool DeleteOpen(HANDLE h, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Removes everything inside the open folder `folder` (listed through it),
// at most REMOVE_DEPTH_MAX - depth levels deep. Each entry is opened
// relative to the folder, without following a link, and is touched only
// when what was opened is what the listing showed: the same file, and a
// link or not alike (where a link is opened as its target, as Wine opens a
// Unix link, the two differ, and the entry is left alone). A folder is
// entered only when it is no link; a link is deleted itself. Returns true
// when nothing is left.
bool RemoveContents(HANDLE folder, uint32_t depth) {
  alignas(LONGLONG) uint8_t listing[LISTING_SIZE];
  bool empty = true;
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, listing, sizeof listing)) {
    kind = FileIdBothDirectoryInfo;
    for (const uint8_t* at = listing;;) {
      const FILE_ID_BOTH_DIR_INFO& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const WCHAR* name = entry.FileName;
      const uint32_t units = entry.FileNameLength / sizeof(WCHAR);
      const bool dots = name[0] == '.' && (units == 1 || (units == 2 && name[1] == '.'));
      HANDLE child = dots ? nullptr
                          : OpenNt(folder, name, units,
                                   DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                   FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
      if (!dots) {
        FileIdentity id;
        const DWORD kindBits = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        const ULONGLONG listed = static_cast<ULONGLONG>(entry.FileId.QuadPart);
        bool ours = child && IdentityOf(child, &id) &&
                    (id.attributes & kindBits) == (entry.FileAttributes & kindBits) &&
                    (listed == 0 || listed == (static_cast<ULONGLONG>(id.indexHigh) << 32 | id.indexLow));
        if (ours && (id.attributes & kindBits) == FILE_ATTRIBUTE_DIRECTORY)
          ours = depth + 1 < REMOVE_DEPTH_MAX && RemoveContents(child, depth + 1);
        if (!ours || !DeleteOpen(child, id.attributes)) empty = false;
        if (child) CloseHandle(child);
      }
      if (!entry.NextEntryOffset) break;
      at += entry.NextEntryOffset;
    }
  }
  return empty;
}

// Puts the NT form of the full DOS path `path` into `out` (NT_PATH_SIZE
// units): "\??\" before "C:\...", "\??\UNC\server\..." for
// "\\server\...", and "\??\" for the "\\?\" of a path that has it.
// Returns its length in units, or 0 when it does not fit.
uint32_t NtPathOf(const WCHAR* path, WCHAR* out) {
  const WCHAR* prefix = L"\\??\\";
  if (path[0] == '\\' && path[1] == '\\') {
    const bool verbatim = path[2] == '?' && path[3] == '\\';
    path += verbatim ? 4 : 1;  // "\\?\X" is "\??\X"; "\\server" is "\??\UNC\server"
    if (!verbatim) prefix = L"\\??\\UNC";
  }
  uint32_t n = 0;
  while (prefix[n]) out[n] = prefix[n], ++n;
  for (; *path; ++path) {
    if (n + 1 >= NT_PATH_SIZE) return 0;
    out[n++] = *path;
  }
  out[n] = 0;
  return n;
}

}  // namespace

int ProcessIsElevated() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  TOKEN_ELEVATION elevation = {};
  DWORD size;
  const BOOL known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return known && elevation.TokenIsElevated;
}

int MakePrivateTempFolder(char* path, uint32_t maxUnits) {
  path[0] = 0;
  const DWORD n = GetTempPathW(WIDE_PATH_SIZE, FolderPath);  // ends in a backslash
  const DWORD units = n + 3 + 2 * RANDOM_NAME_BYTES;
  if (n == 0 || units >= WIDE_PATH_SIZE || units > maxUnits) return 0;
  // An elevated process asks for a folder that only SYSTEM and the
  // administrators can write; one that cannot say so makes none.
  PSECURITY_DESCRIPTOR security = nullptr;
  if (ProcessIsElevated() && !ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFolderSecurity,
                                                                                   SDDL_REVISION_1, &security, nullptr))
    return 0;
  int made = 0;
  for (uint32_t attempt = 0; attempt < TEMP_FOLDER_TRIES; ++attempt) {
    uint8_t random[RANDOM_NAME_BYTES];
    if (!RandomBytes(random, sizeof random)) break;
    WCHAR* p = FolderPath + n;
    *p++ = 's';
    *p++ = 'f';
    *p++ = 'x';
    for (uint32_t i = 0; i < sizeof random; ++i) {
      *p++ = "0123456789abcdef"[random[i] >> 4];
      *p++ = "0123456789abcdef"[random[i] & 15];
    }
    *p = 0;
    FolderNtUnits = NtPathOf(FolderPath, FolderNtPath);
    if (!FolderNtUnits || !Utf8FromWide(FolderPath, path, static_cast<int>(UTF8_UNIT_BYTES * maxUnits + 1))) break;
    // Created and opened in one step: an existing name fails (and another
    // is tried), and no other process can put anything in its place
    // before the handle is held. Listing access counts as reading, so the
    // missing FILE_SHARE_DELETE keeps everybody else from renaming or
    // deleting the folder, while the program may still take it as its
    // current folder (which asks for traversal with read and write
    // sharing).
    NTSTATUS failure;
    HANDLE h = OpenNt(nullptr, FolderNtPath, FolderNtUnits, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                      security, &failure);
    if (h) {
      made = IdentityOf(h, &InstallerState.folderId);
      if (made)
        InstallerState.folder = h;
      else
        CloseHandle(h);
      break;
    }
    // A taken name is the one failure worth another name: the others
    // (no room, no rights) would fail again.
    if (failure != NAME_TAKEN) break;
  }
  if (security) LocalFree(security);
  return made;
}

void RemovePrivateTempFolder() {
  if (!InstallerState.folder) return;
  // Nothing of ours may keep the folder in use.
  CloseHeld(&InstallerState.program);
  for (uint32_t attempt = 0;; ++attempt) {
    // After a try that let it go, the folder is opened once more by name:
    // as what it is (a link would not be followed), and only while it is
    // still the folder made at the start. Gone: done.
    FileIdentity id;
    if (!InstallerState.folder) {
      InstallerState.folder =
          OpenNt(nullptr, FolderNtPath, FolderNtUnits, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                 FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
      if (!InstallerState.folder) return;
      if (!IdentityOf(InstallerState.folder, &id) || !SameFile(id, InstallerState.folderId)) break;
    }
    if (attempt == REMOVE_TRIES) break;
    if (attempt) Sleep(REMOVE_PAUSE_MS);
    if (!RemoveContents(InstallerState.folder, 0)) continue;
    // The folder itself: the held handle has no right to delete it (a
    // handle with that right would keep the program from making it its
    // current folder), so it is let go, and a handle that may is opened.
    CloseHeld(&InstallerState.folder);
    HANDLE h =
        OpenNt(nullptr, FolderNtPath, FolderNtUnits, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
               FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
    if (h && IdentityOf(h, &id) && SameFile(id, InstallerState.folderId)) DeleteOpen(h, 0);
    if (h) CloseHandle(h);
  }
  CloseHeld(&InstallerState.folder);
}

FileHandle HoldProgramFile(FileHandle written, const char* path) {
  HANDLE h = reinterpret_cast<HANDLE>(written);
  FileIdentity before, after;
  const bool known = IdentityOf(h, &before);
  CloseHandle(h);
  // Our own handle could write, so it had to go first. From here on the
  // file can be read, and neither written, renamed nor deleted, until the
  // program has ended; and it is held only while it is the file written.
  CloseHeld(&InstallerState.program);
  h = CreateFileW(WideFilePath(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FILE_ERROR;
  if (!known || !IdentityOf(h, &after) || !SameFile(before, after) ||
      (after.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    return FILE_ERROR;
  }
  InstallerState.program = h;
  return reinterpret_cast<FileHandle>(h);
}

void ReleaseProgramFile() { CloseHeld(&InstallerState.program); }

uint32_t FullPathOf(const char* path, char* out, uint32_t size) {
  DWORD n = GetFullPathNameW(WideFromText(path, WidePath, WIDE_PATH_SIZE), WIDE_PATH_SIZE, WideFolder, nullptr);
  return n && n < WIDE_PATH_SIZE && Utf8FromWide(WideFolder, out, static_cast<int>(size)) ? n : 0;
}

uint32_t GetSystemFolder(char* out, uint32_t size) {
  UINT n = GetSystemDirectoryW(WidePath, WIDE_PATH_SIZE);
  return n && n < WIDE_PATH_SIZE && Utf8FromWide(WidePath, out, static_cast<int>(size)) ? n : 0;
}

uint32_t RunProgram(const char* application, const char* commandLine, const char* folder, uint32_t* exitCode) {
  if (!WideFromText(application, WidePath, WIDE_PATH_SIZE)[0] || !WideFromText(folder, WideFolder, WIDE_PATH_SIZE)[0] ||
      !WideFromText(commandLine, WideCommand, WIDE_COMMAND_SIZE)[0])
    return ERROR_FILENAME_EXCED_RANGE;
  // The program runs in a job, and the run ends when the last process of
  // the job has: a setup that starts another process and returns keeps
  // its folder until that one has ended too. A process may still leave the
  // job where it asks to (CREATE_BREAKAWAY_FROM_JOB); a service that the
  // program merely asks for (msiexec's) was never in it.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT notify = {reinterpret_cast<PVOID>(JOB_KEY), port};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  bool watched = job && port &&
                 SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &notify, sizeof notify) &&
                 SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  uint32_t error = 0;
  if (!CreateProcessW(WidePath, WideCommand, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, WideFolder, &startup,
                      &process)) {
    error = GetLastError();
  } else {
    // Where the job cannot take the process (a system that does not nest
    // jobs), the run waits for the program alone.
    watched = watched && AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    DWORD message;
    ULONG_PTR key;
    LPOVERLAPPED overlapped;
    while (watched && GetQueuedCompletionStatus(port, &message, &key, &overlapped, INFINITE))
      if (key == JOB_KEY && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) break;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    *exitCode = code;
  }
  if (port) CloseHandle(port);
  if (job) CloseHandle(job);
  ReleaseProgramFile();
  return error;
}
