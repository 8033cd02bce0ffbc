// Host side of the platform seam: the C heap and a scriptable stand-in for
// the user that answers message boxes, over the host's own file calls
// (host_files.h: POSIX, or Win32 for the builder built for Windows).
#include "platform/platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/host_files.h"
#include "platform/host_user.h"

// The handle that a discarded output file gets in test mode.
static const FileHandle kDiscardHandle = 0x7FFF0000;

FileHandle FileOpen(const char* path, int /*shareMode*/) { return HostOpenFile(path, false); }

FileHandle FileCreate(const char* path) {
  if (HostUser.fileCreated) HostUser.fileCreated(path);
  if (HostUser.discardWrites) return kDiscardHandle;
  return HostOpenFile(path, true);
}

int32_t FileRead(FileHandle h, void* buffer, uint32_t count) { return HostReadFile(h, buffer, count); }

int32_t FileWrite(FileHandle h, const void* buffer, uint32_t count) {
  if (HostUser.writeFault && HostUser.writeFault(count)) return -1;
  if (h == kDiscardHandle) return static_cast<int32_t>(count);
  return HostWriteFile(h, buffer, count);
}

int32_t FileSeek(FileHandle h, int32_t offset, int origin) { return HostSeekFile(h, offset, origin); }

void FileClose(FileHandle h) {
  if (h != kDiscardHandle) HostCloseFile(h);
}

void* MemAlloc(size_t size) {
  if (HostUser.allocFault && HostUser.allocFault(size)) return nullptr;
  return calloc(1, size ? size : 1);
}

void MemFree(void* block) { free(block); }

int ShowBox(const char* text, const char* caption, unsigned flags) {
  if (HostUser.answerBox) return HostUser.answerBox(text, caption, flags);
  return (flags & 0xF) == BOX_YESNO || (flags & 0xF) == BOX_YESNOCANCEL
             ? ANSWER_YES : ANSWER_OK;
}

int FormatText(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(dest, 1024, format, args);
  va_end(args);
  return n < 0 ? 0 : n > 1023 ? 1023 : n;
}

int FindPath(const char* path, int* isFolder) { return HostFindPath(path, isFolder); }

int CreateFolder(const char* path) {
  if (HostUser.discardWrites) return 1;
  return HostCreateFolder(path);
}

unsigned DriveType(const char* root) {
  const char* valid = HostUser.validDrives;
  char letter = root[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  return valid && letter && strchr(valid, letter) ? 3u : 1u;
}

int ReadVolumeLabel(const char* root, char* label, uint32_t size) {
  if (!HostUser.volumeLabel || size == 0) return 0;
  label[0] = 0;
  if (!HostUser.volumeLabel(root, label, size)) return 0;
  label[size - 1] = 0;
  return 1;
}

void SetFileDosTime(FileHandle h, uint16_t dosDate, uint16_t dosTime) {
  if (h == kDiscardHandle) return;
  struct tm t = {};
  t.tm_year = 80 + (dosDate >> 9);
  t.tm_mon = ((dosDate >> 5) & 0xF) - 1;
  t.tm_mday = dosDate & 0x1F;
  t.tm_hour = dosTime >> 11;
  t.tm_min = (dosTime >> 5) & 0x3F;
  t.tm_sec = (dosTime & 0x1F) * 2;
  HostSetFileTime(h, t);
}

static uint32_t CopyOut(const char* value, char* buffer, uint32_t size) {
  if (!value) return 0;
  size_t n = strlen(value);
  if (n >= size) return static_cast<uint32_t>(n + 1);
  memcpy(buffer, value, n + 1);
  return static_cast<uint32_t>(n);
}

uint32_t GetEnvironmentText(const char* name, char* buffer, uint32_t size) {
  return CopyOut(getenv(name), buffer, size);
}

uint32_t GetWindowsFolder(char* buffer, uint32_t size) {
  return CopyOut(HostUser.windowsFolder, buffer, size);
}

uint32_t TickCount() {
  if (HostUser.tickCount) return HostUser.tickCount();
  // Without a scripted clock, time runs far ahead between two readings.
  static uint32_t virtualTime;
  return virtualTime += HOST_TICK_STEP;
}

void SetCurrentCursor(void*) {}

const char* NextCharacter(const char* text) {
  if (!*text) return text;
  if (HostUser.isLeadByte && HostUser.isLeadByte(static_cast<uint8_t>(*text)) && text[1])
    return text + 2;
  return text + 1;
}

int32_t ConvertUtf8Name(const char* utf8, uint32_t length, char* ansi, uint32_t size) {
  if (length == 0 || length > UTF8_CONVERT_MAX || size == 0) return -1;
  return HostConvertText(HostUser.ansiCodePage ? HostUser.ansiCodePage : "UTF-8", utf8, length, ansi, size);
}
