// Host side of the platform seam: the C heap and a scriptable stand-in for
// the user that answers message boxes, over the host's own file calls
// (host_files.h: POSIX, or Win32 for the builder built for Windows).
#include "platform/platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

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

int64_t FileSeek(FileHandle h, int64_t offset, int origin) { return HostSeekFile(h, offset, origin); }

void FileClose(FileHandle h) {
  if (h != kDiscardHandle) HostCloseFile(h);
}

// The host runs no program: a written program file is closed as any other
// and opened again for reading, for the caller's check.
static FileHandle HeldProgram;

FileHandle HoldProgramFile(FileHandle written, const char* path) {
  FileClose(written);
  if (HostUser.programClosed) HostUser.programClosed(path);
  ReleaseProgramFile();
  FileHandle h = HostUser.discardWrites ? FILE_ERROR : HostOpenFile(path, false);
  if (h != FILE_ERROR) HeldProgram = h;
  return h;
}

void ReleaseProgramFile() {
  if (HeldProgram) HostCloseFile(HeldProgram);
  HeldProgram = 0;
}

void* MemAlloc(size_t size) {
  if (HostUser.allocFault && HostUser.allocFault(size)) return nullptr;
  return calloc(1, size ? size : 1);
}

void MemFree(void* block) { free(block); }

// The host has no streams: "PATH:Zone.Identifier" is a file of that name,
// as Wine keeps it.
static std::string ZoneFile(const char* path) { return std::string(path) + ":Zone.Identifier"; }

int32_t ReadZoneIdentifier(const char* path, char* buffer, uint32_t size) {
  FileHandle h = HostOpenFile(ZoneFile(path).c_str(), false);
  if (h == FILE_ERROR) return -1;
  int32_t n = HostReadFile(h, buffer, size - 1);
  HostCloseFile(h);
  if (n < 0) n = 0;
  buffer[n] = 0;
  return n;
}

int WriteZoneIdentifier(const char* path, const char* text) {
  if (HostUser.discardWrites) return 1;
  FileHandle h = HostOpenFile(ZoneFile(path).c_str(), true);
  if (h == FILE_ERROR) return 0;
  const int32_t length = static_cast<int32_t>(strlen(text));
  const bool written = HostWriteFile(h, text, static_cast<uint32_t>(length)) == length;
  HostCloseFile(h);
  return written ? 1 : 0;
}

// The host's boxes go to HostUser.answerBox in every mode.
void SetSilentBoxes(int, const char*) {}

int ShowBox(const char* text, const char* caption, unsigned flags) {
  if (HostUser.answerBox) return HostUser.answerBox(text, caption, flags);
  return (flags & 0xF) == BOX_YESNO || (flags & 0xF) == BOX_YESNOCANCEL ? ANSWER_YES : ANSWER_OK;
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

int RemoveFile(const char* path) {
  if (HostUser.discardWrites) return 1;
  return HostRemoveFile(path);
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

// The value when it is 1 to maxUnits bytes long (the host's units).
static uint32_t CopyOut(const char* value, char* buffer, uint32_t maxUnits) {
  if (!value) return 0;
  size_t n = strlen(value);
  if (n == 0 || n > maxUnits) return 0;
  memcpy(buffer, value, n + 1);
  return static_cast<uint32_t>(n);
}

uint32_t GetEnvironmentText(const char* name, char* buffer, uint32_t maxUnits) {
  return CopyOut(getenv(name), buffer, maxUnits);
}

uint32_t GetWindowsFolder(char* buffer, uint32_t maxUnits) { return CopyOut(HostUser.windowsFolder, buffer, maxUnits); }

uint32_t TickCount() {
  if (HostUser.tickCount) return HostUser.tickCount();
  // Without a scripted clock, time runs far ahead between two readings.
  static uint32_t virtualTime;
  return virtualTime += HOST_TICK_STEP;
}

void ShowBusyCursor(int) {}

int32_t TextToUtf8(const char* text, uint32_t length, int encoding, char* out, uint32_t size) {
  // UTF-8 is checked by a pass into UTF-16, which refuses overlong forms,
  // surrogates and anything above U+10FFFF, as Windows does.
  const bool isUtf8 = encoding == TEXT_UTF8;
  const char* page = isUtf8 ? nullptr : encoding == TEXT_OEM ? HostUser.oemCodePage : HostUser.ansiCodePage;
  std::string source(text, length);
  if (length == 0 || size == 0) return -1;
  size_t room = size - 1;
  if (page) {
    if (!HostRecode("UTF-8", page, source.data(), length, out, &room)) return -1;
  } else {
    if (isUtf8) {
      std::string wide(2 * length + 2, '\0');
      size_t wideRoom = wide.size();
      if (!HostRecode("UTF-16LE", "UTF-8", source.data(), length, &wide[0], &wideRoom)) return -1;
    }
    if (length > room) return -1;
    memcpy(out, source.data(), length);
    room -= length;
  }
  size_t n = size - 1 - room;
  out[n] = 0;
  return static_cast<int32_t>(n);
}

// The code point of the UTF-8 character at `p` and its length; a byte that
// starts no valid character counts as one byte of its own.
static uint32_t DecodeUtf8(const unsigned char* p, size_t* length) {
  int extra = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC0 ? 1 : 0;
  uint32_t c = extra ? p[0] & (0x3F >> extra) : p[0];
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      *length = 1;
      return p[0];
    }
    c = c << 6 | (p[i] & 0x3F);
  }
  *length = static_cast<size_t>(extra) + 1;
  return c;
}

int FoldBestFit(char* name) {
  if (!HostUser.bestFit) return 0;
  unsigned char* in = reinterpret_cast<unsigned char*>(name);
  char* out = name;
  int separator = 0;
  while (*in) {
    size_t length;
    uint32_t c = DecodeUtf8(in, &length);
    char folded = 0;
    if (c >= 0x80) folded = HostUser.bestFit(c);
    if (folded) {
      *out++ = folded;
      separator |= folded == '\\' || folded == '/';
    } else {
      memmove(out, in, length);
      out += length;
    }
    in += length;
  }
  *out = 0;
  return separator;
}
