// The seam between the portable core (codecs, extraction, image checks,
// header strings, command line) and the system it runs on. The Windows
// build maps every call onto the Win32 function of the same meaning; the
// host build maps them onto POSIX and a scriptable stand-in for the user,
// so that the core can be unit-tested, fuzzed and benchmarked on Linux.
//
// Only this folder knows which of the two it is.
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
  BOX_OK = 0x0, BOX_OKCANCEL = 0x1, BOX_ABORTRETRYIGNORE = 0x2,
  BOX_YESNOCANCEL = 0x3, BOX_YESNO = 0x4, BOX_RETRYCANCEL = 0x5,
  BOX_ICONERROR = 0x10, BOX_ICONQUESTION = 0x20, BOX_ICONEXCLAMATION = 0x30,
  BOX_TASKMODAL = 0x2000,
};
enum : int {
  ANSWER_OK = 1, ANSWER_CANCEL = 2, ANSWER_ABORT = 3, ANSWER_RETRY = 4,
  ANSWER_IGNORE = 5, ANSWER_YES = 6, ANSWER_NO = 7,
};

// Files (_lopen, _lcreat, _lread, _lwrite, _llseek, _lclose).
FileHandle FileOpen(const char* path, int shareMode);
FileHandle FileCreate(const char* path);
// Returns the count transferred, or -1 on failure.
int32_t FileRead(FileHandle h, void* buffer, uint32_t count);
int32_t FileWrite(FileHandle h, const void* buffer, uint32_t count);
// Returns the new position, or -1 on failure.
int32_t FileSeek(FileHandle h, int32_t offset, int origin);
void FileClose(FileHandle h);

// Zero-filled local memory (LocalAlloc with LMEM_ZEROINIT / LocalFree).
void* MemAlloc(size_t size);
void MemFree(void* block);

// A message box owned by the main dialog when it exists (none before).
// Returns one of the ANSWER_ values.
int ShowBox(const char* text, const char* caption, unsigned flags);
