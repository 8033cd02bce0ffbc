// Windows side of the platform seam: each call is the Win32 function of the
// same meaning.
#include "platform/platform.h"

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
