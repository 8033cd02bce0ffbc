// The seam between the portable core (codecs, extraction, image checks,
// header strings, command line) and the system it runs on. The Windows
// build maps every call onto the Win32 function of the same meaning; the
// host build maps them onto POSIX and a scriptable stand-in for the user,
// so that the core can be unit-tested, fuzzed and benchmarked on Linux.
//
// Only this folder knows which of the two it is.
//
// Text. The core keeps names, paths and messages in UTF-8. The Windows side
// converts them to UTF-16 and calls the wide functions; a path is made
// absolute and normalised there, and a long one gets the \\?\ prefix
// (win32.cpp). The host's file names are UTF-8 already. The header strings
// of the builder are the one text in the ANSI code page (BOX_ANSI_TEXT,
// TextToUtf8).
#pragma once
#include <stddef.h>
#include <stdint.h>

// File handles follow the semantics of the classic handle calls: 0 means
// "no file open", -1 (FILE_ERROR) is a failed open.
typedef intptr_t FileHandle;
enum : intptr_t { FILE_ERROR = -1 };

// Share modes for FileOpen, with the values of the classic OF_ flags.
enum : int {
  OPEN_SHARE_DENY_WRITE = 0x20,  // read only, others may not write
  OPEN_SHARE_DENY_NONE = 0x40,   // read only, any sharing
};

// Seek origins.
enum : int { SEEK_FROM_BEGIN = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// Message box flags and answers, with the Win32 values.
enum : unsigned {
  BOX_OK = 0x0,
  BOX_OKCANCEL = 0x1,
  BOX_ABORTRETRYIGNORE = 0x2,
  BOX_YESNOCANCEL = 0x3,
  BOX_YESNO = 0x4,
  BOX_RETRYCANCEL = 0x5,
  BOX_ICONERROR = 0x10,
  BOX_ICONQUESTION = 0x20,
  BOX_ICONEXCLAMATION = 0x30,
  BOX_DEFBUTTON2 = 0x100,
  BOX_TASKMODAL = 0x2000,
  // Not a Win32 flag (MessageBox leaves this bit unused): the text and the
  // caption are in the ANSI code page, not UTF-8.
  BOX_ANSI_TEXT = 0x40000000,
};
enum : int {
  // Nobody answered: the box could not be shown, or boxes are silent.
  ANSWER_NONE = 0,
  ANSWER_OK = 1,
  ANSWER_CANCEL = 2,
  ANSWER_ABORT = 3,
  ANSWER_RETRY = 4,
  ANSWER_IGNORE = 5,
  ANSWER_YES = 6,
  ANSWER_NO = 7,
};

// Files, by UTF-8 path: opened with CreateFileW with the share modes and
// dispositions of _lopen (OPEN_EXISTING) and _lcreat (CREATE_ALWAYS), then
// read and written by _lread and _lwrite, moved by SetFilePointerEx, and
// closed by CloseHandle.
// Every call that takes a path takes one of fewer than PATH_TEXT_SIZE bytes.
enum : uint32_t { PATH_TEXT_SIZE = 2048 };
FileHandle FileOpen(const char* path, int shareMode);
FileHandle FileCreate(const char* path);
// Returns the count transferred, or -1 on failure.
int32_t FileRead(FileHandle h, void* buffer, uint32_t count);
int32_t FileWrite(FileHandle h, const void* buffer, uint32_t count);
// Moves the file position by a signed 64-bit offset (archives may be larger
// than 4 GiB). Returns the new position, or -1 on failure.
int64_t FileSeek(FileHandle h, int64_t offset, int origin);
void FileClose(FileHandle h);

// Zero-filled local memory (LocalAlloc with LMEM_ZEROINIT / LocalFree).
void* MemAlloc(size_t size);
void MemFree(void* block);

// A message box owned by the main dialog when it exists (none before), with
// text and caption in UTF-8 (MessageBoxW), or in the ANSI code page with
// BOX_ANSI_TEXT. Returns one of the ANSWER_ values; ANSWER_NONE when boxes
// are silent.
int ShowBox(const char* text, const char* caption, unsigned flags);
// Silent boxes, for runs that nobody watches: while `silent` is 1, no box
// is shown; the text of each (after its caption) goes to the console of
// the process that started this one, where there is one (its standard
// output when that was handed over, else its console window), and is
// added to the end of the file `logPath` when one is given (UTF-8, the
// file made if missing); ShowBox returns ANSWER_NONE. A log file that
// cannot be opened is no error: the console still gets the texts.
void SetSilentBoxes(int silent, const char* logPath);

// ---- Folders, drives, file times, environment (extraction, default folder)

// Formats like wsprintfA (%s, %d, %u, %lx with width and zero fill) into
// `dest`, which must hold FORMAT_TEXT_SIZE bytes or the caller must have
// bounded the arguments. A longer text is cut at FORMAT_TEXT_SIZE - 1
// bytes. Returns the length written.
enum : uint32_t { FORMAT_TEXT_SIZE = 1024 };
int FormatText(char* dest, const char* format, ...);

// GetFileAttributesW on `path`: 1 when something is there, 0 when nothing
// is; *isFolder (if given) is 1 for a folder.
int FindPath(const char* path, int* isFolder);
// CreateDirectoryW with no security attributes: 1 on success, 0 on failure.
int CreateFolder(const char* path);
// DeleteFileW: 1 when the file was removed, 0 when not.
int RemoveFile(const char* path);
// GetDriveTypeA on a root such as "C:\": 0 unknown, 1 no root, 2.. valid.
unsigned DriveType(const char* root);
// GetVolumeInformationA on a root such as "A:\", asking for the volume name
// alone, into `label` (`size` bytes, NUL-terminated). 1 on success, 0 when
// the call fails (no diskette in the drive, an unreadable drive).
int ReadVolumeLabel(const char* root, char* label, uint32_t size);
// Sets creation, last-access and last-write time of an open file to one
// DOS date and time read as local time (DosDateTimeToFileTime,
// LocalFileTimeToFileTime, SetFileTime). The caller has made the fields
// name a real date; the results are not tested.
void SetFileDosTime(FileHandle h, uint16_t dosDate, uint16_t dosTime);
// GetEnvironmentVariableW / GetWindowsDirectoryW: the value in UTF-8 in
// `buffer`, which holds UTF8_UNIT_BYTES * maxUnits + 1 bytes, when it is 1
// to `maxUnits` UTF-16 units long (bytes on the host). Returns its length
// in units, or 0 when it is missing, empty or longer, or holds a lone
// surrogate (no UTF-8 form).
uint32_t GetEnvironmentText(const char* name, char* buffer, uint32_t maxUnits);
uint32_t GetWindowsFolder(char* buffer, uint32_t maxUnits);
// A UTF-16 unit takes at most 3 bytes in UTF-8 (a pair of surrogates, two
// units, takes 4).
enum : uint32_t { UTF8_UNIT_BYTES = 3 };

// The encoding of a text handed to TextToUtf8.
enum TextEncoding : int { TEXT_ANSI = 0, TEXT_UTF8 = 1, TEXT_OEM = 2 };
// Puts `length` bytes of text into `out` (`size` bytes) as UTF-8 with a
// NUL: bytes in the ANSI or OEM code page (`encoding`) are converted
// (MultiByteToWideChar with CP_ACP or CP_OEMCP and MB_ERR_INVALID_CHARS; on
// the host iconv from HostUser.ansiCodePage or .oemCodePage, or a plain
// copy without one), UTF-8 is checked and copied. `out` may be the text itself. Returns the length
// stored, or -1 when the text is empty, is not valid in its encoding
// (overlong forms, surrogates, a lead byte without its second byte) or
// does not fit. A NUL inside the text is kept, so the result ends there.
int32_t TextToUtf8(const char* text, uint32_t length, int encoding, char* out, uint32_t size);
// Rewrites the UTF-8 `name` in place as a program that reads it through the
// ANSI code page would see it: every character that the code page's
// best-fit conversion (WideCharToMultiByte without WC_NO_BEST_FIT_CHARS)
// turns into an ASCII character becomes that character (the fullwidth
// reverse solidus U+FF3C becomes "\" on code page 1252); a character that
// the code page lacks altogether becomes its default character "?". The
// result is never longer. Returns 1 when a character became a separator
// ("\" or "/"), else 0. On the host, HostUser.bestFit stands in for the
// code page.
int FoldBestFit(char* name);

// ---- Mark-of-the-Web: the Zone.Identifier stream of a file (on the host,
// and under Wine, a file of that name beside it: "NAME:Zone.Identifier").

// Reads the stream of the file `path` into `buffer` (`size` bytes, NUL
// added; a longer stream is cut). Returns the count read, or -1 when the
// file has no such stream.
int32_t ReadZoneIdentifier(const char* path, char* buffer, uint32_t size);
// Gives the file `path` the stream, with `text` as all of its content.
// Returns 1 when written; a file system without streams gives 0.
int WriteZoneIdentifier(const char* path, const char* text);

// ---- Time and cursors

// Milliseconds since some fixed point, wrapping at 2^32 (GetTickCount):
// read without a round trip to anybody, so it is cheap enough to ask
// after every output window. Differences of two readings are exact while
// they are below 49 days.
uint32_t TickCount();

// The busy cursor (the hourglass) while a run works, the arrow after it.
void ShowBusyCursor(int busy);

// ---- Installer mode: the program's start-up and the extraction's output
// call these. Texts are UTF-8; the Windows side converts them to UTF-16
// and uses the wide calls. The host build has the two that the portable
// core calls (HoldProgramFile, ReleaseProgramFile).

// 1 when the process runs with an elevated token (TokenElevation).
int ProcessIsElevated();
// Makes a new folder under the user's temporary folder, named from random
// bytes of the system: created and opened in one step, so that an existing
// name fails (then another name is tried, a few times) and never an
// existing folder is used. The folder stays open, without delete sharing,
// until RemovePrivateTempFolder: nobody can rename, delete or replace it
// meanwhile. When the process is elevated it gets a protected DACL: SYSTEM
// and the administrators alone, nothing inherited from the temporary
// folder. Returns 1 with its full path, without a trailing backslash, in
// UTF-8 in `path` (UTF8_UNIT_BYTES * maxUnits + 1 bytes); 0 when none
// could be made or its path would be longer than `maxUnits` UTF-16 units
// (`path` then holds the last name tried, or is empty).
int MakePrivateTempFolder(char* path, uint32_t maxUnits);
// Removes the folder of MakePrivateTempFolder and everything in it, read-
// only files too, through the handle held since its creation: every entry
// is opened relative to the folder that lists it and deleted by handle; a
// link is removed itself and never followed, and an entry that is no
// longer what was listed is left alone. What is still in use is tried
// again for a bounded time, then left. Closes the held program first.
void RemovePrivateTempFolder();
// Takes over `written`, the output file just written to `path` for the
// program of installer mode: closes it and holds the file open for reading
// alone (no write or delete sharing) until the program has ended. Returns
// the held file, read from its start (the caller checks what it holds,
// and never closes it), or FILE_ERROR when nothing is held: the file is no
// longer the one written (replaced in between), or cannot be opened.
FileHandle HoldProgramFile(FileHandle written, const char* path);
// Lets go of a held program file (nothing when none is held).
void ReleaseProgramFile();
// The full path of `path` (GetFullPathNameW), or the system folder
// (GetSystemDirectoryW), into `out` (`size` bytes): its length in UTF-16
// units, or 0 when it cannot be had or does not fit.
uint32_t FullPathOf(const char* path, char* out, uint32_t size);
uint32_t GetSystemFolder(char* out, uint32_t size);
// Starts `application` (a full path: no search) with `commandLine` in the
// folder `folder`, inheriting no handles, in a job of its own, and waits
// until the last process of the job has ended (a process that leaves the
// job where it asks to is not waited for). Lets go of the held program.
// Returns 0 with the program's own exit code in *exitCode, or the system's
// error code when it could not be started.
uint32_t RunProgram(const char* application, const char* commandLine, const char* folder, uint32_t* exitCode);
