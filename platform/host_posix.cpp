// The host's file calls on POSIX (host_files.h): descriptors, stat and
// mkdir, futimens, and iconv for the code page of entry names.
//
// Paths from the core use backslashes (archive names may use either kind of
// separator); every call that touches the file system turns them into "/".
#include <fcntl.h>
#include <iconv.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/host_files.h"

// Copies `path` with "\" turned into "/". False when it does not fit.
static bool HostPath(const char* path, char (&out)[1024]) {
  size_t n = strlen(path);
  if (n >= sizeof out) return false;
  for (size_t i = 0; i <= n; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  return true;
}

// Handles are descriptors plus one, so that 0 keeps meaning "no file".
static int Fd(FileHandle h) { return static_cast<int>(h - 1); }

FileHandle HostOpenFile(const char* path, bool create) {
  char p[1024];
  if (!HostPath(path, p)) return FILE_ERROR;
  int fd = create ? open(p, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : open(p, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? FILE_ERROR : static_cast<FileHandle>(fd) + 1;
}

int32_t HostReadFile(FileHandle h, void* buffer, uint32_t count) {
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

int32_t HostWriteFile(FileHandle h, const void* buffer, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(Fd(h), p + done, count - done);
    if (n <= 0) return done ? static_cast<int32_t>(done) : -1;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

int64_t HostSeekFile(FileHandle h, int64_t offset, int origin) {
  int whence = origin == SEEK_FROM_BEGIN ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
  static_assert(sizeof(off_t) == 8, "file positions are 64-bit");
  off_t r = lseek(Fd(h), offset, whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void HostCloseFile(FileHandle h) { close(Fd(h)); }

int HostFindPath(const char* path, int* isFolder) {
  char p[1024];
  struct stat st;
  if (!HostPath(path, p) || !p[0] || stat(p, &st) != 0) return 0;
  if (isFolder) *isFolder = S_ISDIR(st.st_mode) ? 1 : 0;
  return 1;
}

int HostCreateFolder(const char* path) {
  char p[1024];
  if (!HostPath(path, p)) return 0;
  return mkdir(p, 0755) == 0;
}

int HostRemoveFile(const char* path) {
  char p[1024];
  if (!HostPath(path, p)) return 0;
  return unlink(p) == 0;
}

void HostSetFileTime(FileHandle h, const struct tm& local) {
  // The fields are local time. mktime would look at the zone file's status
  // again for every file; localtime_r reads the zone once. The offset is
  // that of the instant itself: taken at a first guess, then again at the
  // instant it gives, which settles it also across a daylight-saving change.
  struct tm t = local;
  time_t asUtc = timegm(&t);
  if (asUtc == static_cast<time_t>(-1)) return;
  time_t when = asUtc;
  for (int pass = 0; pass < 2; ++pass) {
    struct tm zone;
    if (!localtime_r(&when, &zone)) return;
    when = asUtc - zone.tm_gmtoff;
  }
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = when;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  futimens(Fd(h), times);
}

// One pass of iconv over the whole text, with no transliteration: a
// character that the target lacks fails the pass.
bool HostRecode(const char* to, const char* from, const char* in, size_t length, char* out, size_t* room) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in);
  size_t left = length;
  size_t r = iconv(cd, &src, &left, &out, room);
  iconv_close(cd);
  return r == 0 && left == 0;
}
