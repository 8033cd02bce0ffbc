// The host's own file calls, beneath the platform seam's file functions in
// host.cpp, which adds the stand-in user's hooks (test mode, injected
// faults) on top: POSIX on Linux (host_posix.cpp), Win32 for the builder
// built for Windows (host_windows.cpp). Paths are the core's: "\" or "/"
// separated, UTF-8 on Windows.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "platform/platform.h"

// Opens an existing file for reading, or creates (or empties) one for
// writing. FILE_ERROR when it fails; never 0.
FileHandle HostOpenFile(const char* path, bool create);
// The count transferred, or -1. A read stops short only at the end.
int32_t HostReadFile(FileHandle h, void* buffer, uint32_t count);
int32_t HostWriteFile(FileHandle h, const void* buffer, uint32_t count);
int64_t HostSeekFile(FileHandle h, int64_t offset, int origin);
void HostCloseFile(FileHandle h);
// FindPath, CreateFolder and RemoveFile of the platform seam, without the hooks.
int HostFindPath(const char* path, int* isFolder);
int HostCreateFolder(const char* path);
int HostRemoveFile(const char* path);
// Sets the file's times to a DOS date and time read as local time.
void HostSetFileTime(FileHandle h, const struct tm& local);
// Converts `length` bytes of `in` from the encoding `from` into `to`
// ("UTF-8", "UTF-16LE", or a code page as iconv names it: "CP1252"), with
// no look-alike substitutes, writing at most *room bytes at `out` and
// lowering *room by what it wrote. False when a character is invalid in
// `from`, has no form in `to`, or does not fit.
bool HostRecode(const char* to, const char* from, const char* in, size_t length, char* out, size_t* room);
