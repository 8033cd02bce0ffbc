// The host's own file calls, beneath the platform seam's file functions in
// host.cpp, which adds the stand-in user's hooks (test mode, injected
// faults) on top: POSIX on Linux (host_posix.cpp), Win32 for the builder
// built for Windows (host_windows.cpp). Paths are the core's: "\" or "/"
// separated, UTF-8 on Windows.
#pragma once
#include <stdint.h>
#include <time.h>

#include "platform/platform.h"

// Opens an existing file for reading, or creates (or empties) one for
// writing. FILE_ERROR when it fails; never 0.
FileHandle HostOpenFile(const char* path, bool create);
// The count transferred, or -1. A read stops short only at the end.
int32_t HostReadFile(FileHandle h, void* buffer, uint32_t count);
int32_t HostWriteFile(FileHandle h, const void* buffer, uint32_t count);
int32_t HostSeekFile(FileHandle h, int32_t offset, int origin);
void HostCloseFile(FileHandle h);
// FindPath and CreateFolder of the platform seam, without the hooks.
int HostFindPath(const char* path, int* isFolder);
int HostCreateFolder(const char* path);
// Sets the file's times to a DOS date and time read as local time.
void HostSetFileTime(FileHandle h, const struct tm& local);
// Converts `length` bytes of UTF-8 into `page` (an iconv name such as
// "CP1252", or "UTF-8") and back, as ConvertUtf8Name describes.
int32_t HostConvertText(const char* page, const char* utf8, uint32_t length, char* ansi, uint32_t size);
