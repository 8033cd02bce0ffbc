// Host (Linux) side of the platform seam: POSIX files, the C heap, and a
// scriptable stand-in for the user that answers message boxes.
#include "platform/platform.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/host_user.h"

FileHandle FileOpen(const char* path, int /*shareMode*/) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? FILE_ERROR : static_cast<FileHandle>(fd) + 1;
}

FileHandle FileCreate(const char* path) {
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? FILE_ERROR : static_cast<FileHandle>(fd) + 1;
}

// Handles are descriptors plus one, so that 0 keeps meaning "no file".
static int Fd(FileHandle h) { return static_cast<int>(h - 1); }

int32_t FileRead(FileHandle h, void* buffer, uint32_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = read(Fd(h), p + done, count - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

int32_t FileWrite(FileHandle h, const void* buffer, uint32_t count) {
  if (HostUser.writeFault && HostUser.writeFault(count)) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(Fd(h), p + done, count - done);
    if (n <= 0) return done ? static_cast<int32_t>(done) : -1;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

int32_t FileSeek(FileHandle h, int32_t offset, int origin) {
  int whence = origin == SEEK_FROM_BEGIN ? SEEK_SET
             : origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
  off_t r = lseek(Fd(h), offset, whence);
  if (r < 0 || r > INT32_MAX) return -1;
  return static_cast<int32_t>(r);
}

void FileClose(FileHandle h) { close(Fd(h)); }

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
