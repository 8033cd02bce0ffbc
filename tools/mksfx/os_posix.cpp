// The operating-system seam on POSIX systems (Linux): file descriptors,
// mmap, mkstemp and rename, signal handlers, /dev/urandom and posix_spawn.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <vector>

#include "tools/mksfx/os.h"

extern char**
    environ;  // NOLINT(readability-redundant-declaration): POSIX asks for it; glibc declares it only with _GNU_SOURCE

namespace mksfx {
namespace os {
namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// The paths that an interrupted build removes, in fixed buffers that the
// signal handler can read without allocating: for each slot the file, the
// second file and its folder.
char g_interruptPath[INTERRUPT_SLOTS][3][4096];

// Uses only unlink, rmdir, signal and raise, which allocate nothing. The folder comes last because
// rmdir removes only an empty folder, so the second file inside it must go first. Putting back
// SIG_DFL and raising the signal again ends the process with that signal's own default action, so
// a parent sees it killed by SIGINT, SIGTERM or SIGHUP.
void RemoveOnSignal(int sig) {
  for (auto& paths : g_interruptPath) {
    if (paths[0][0]) unlink(paths[0]);
    if (paths[1][0]) unlink(paths[1]);
    if (paths[2][0]) rmdir(paths[2]);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// RemoveOnInterrupt both blocks these signals while it rewrites the buffers and installs the
// handler for them.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Template for mkstemp and mkdtemp: `prefix` and six characters to fill.
std::vector<char> Template(const std::string& prefix) {
  // mkstemp and mkdtemp need a writable, NUL-terminated buffer ending in six X characters, which
  // they replace in place, so callers read the chosen name back from buf.data(). For example
  // "/tmp/out." becomes "/tmp/out.XXXXXX", then something like "/tmp/out.a1B2c3".
  std::string pattern = prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  return buf;
}

}  // namespace

// errno is overwritten by the next failing call, so callers must read this first.
std::string ErrorText() { return std::strerror(errno); }

bool IsSeparator(char c) { return c == '/'; }

size_t LastSeparator(const std::string& path) { return path.rfind('/'); }

std::string ProgramFolder() {
  char self[4096];
  // readlink does not add a NUL; n is the length. For example "/usr/bin/mksfx" gives "/usr/bin/".
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, size_t(n));
  return path.substr(0, path.rfind('/') + 1);
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void StartOutput() {}

// Leaves both strings as the caller set them.
void CodePages(std::string&, std::string&) {}

std::string FoldCase(const std::string& name) {
  // The C library's upper-case mapping of the Unicode locale, which every
  // glibc has built in.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0, n = name.size(); i < n;) {
    const unsigned c = p[i];
    // Takes the sequence length from the lead byte: below 0xC0 (ASCII or a stray continuation
    // byte) is one byte, 0xC3 gives 2, 0xE2 gives 3, 0xF0 and above give 4.
    const size_t length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A single byte, or a sequence cut off by the end of the name, gets only the ASCII a-z mapping
    // and passes through otherwise unchanged.
    if (length == 1 || i + length > n) {
      out += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      ++i;
      continue;
    }
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for 2, 0x0F for 3, 0x07 for 4. For
    // example "é" (C3 A9) gives 0x03, then (0x03 << 6) | 0x29 = 0xE9; towupper_l maps that to
    // 0xC9, which is written out as C3 89 ("É").
    uint32_t cp = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    i += length;
    // Windows maps UTF-16 units: a character past the BMP keeps its case,
    // and so does one whose upper case leaves the BMP.
    uint32_t up = cp;
    // If the locale could not be made, every non-ASCII character keeps its case.
    if (unicode && cp < 0x10000) {
      const uint32_t mapped = uint32_t(towupper_l(wint_t(cp), unicode));
      if (mapped < 0x10000) up = mapped;
    }
    if (up < 0x80) {
      out += char(up);
    } else if (up < 0x800) {
      out += char(0xC0 | (up >> 6));
      out += char(0x80 | (up & 0x3F));
    } else if (up < 0x10000) {
      out += char(0xE0 | (up >> 12));
      out += char(0x80 | ((up >> 6) & 0x3F));
      out += char(0x80 | (up & 0x3F));
    } else {
      out += char(0xF0 | (up >> 18));
      out += char(0x80 | ((up >> 12) & 0x3F));
      out += char(0x80 | ((up >> 6) & 0x3F));
      out += char(0x80 | (up & 0x3F));
    }
  }
  return out;
}

bool Stat(const std::string& path, FileInfo& info) {
  struct stat st;
  // stat follows symbolic links, as the header promises.
  if (stat(path.c_str(), &st) != 0) return false;
  info.kind = S_ISREG(st.st_mode) ? FileKind::FILE : S_ISDIR(st.st_mode) ? FileKind::FOLDER : FileKind::OTHER;
  info.size = uint64_t(st.st_size);
  info.mtime = st.st_mtime;
  info.id.volume = uint64_t(st.st_dev);
  info.id.index = uint64_t(st.st_ino);
  return true;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Appends to `names` without clearing it first.
bool ListFolder(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  while (struct dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  return true;
}

bool LocalTime(time_t t, struct tm& local) { return localtime_r(&t, &local) != nullptr; }

std::string FullPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  // realpath fails for a path that does not exist, and the path is then returned unchanged; free
  // accepts the null pointer in that case.
  std::string full = real ? real : path;
  free(real);
  return full;
}

MapResult MapFile(const std::string& path, const uint8_t*& data, uint64_t& size) {
  data = nullptr;
  size = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MapResult::FAILED;
  struct stat st;
  // fstat runs on the open descriptor, so the type is checked on the very file that gets mapped.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return MapResult::NOT_REGULAR;
  }
  size = uint64_t(st.st_size);
  // An empty file is not mapped, since mmap rejects a length of 0.
  if (size > 0) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      // close may change errno; saving it keeps mmap's own reason for ErrorText.
      int saved = errno;
      close(fd);
      errno = saved;
      size = 0;
      return MapResult::FAILED;
    }
    data = static_cast<const uint8_t*>(p);
  }
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  return MapResult::OK;
}

void UnmapFile(const uint8_t* data, uint64_t size) {
  if (data) munmap(const_cast<uint8_t*>(data), size);
}

bool File::Open(const std::string& path, bool write) {
  Close();
  int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool File::CreateUnique(const std::string& prefix, std::string& made) {
  Close();
  std::vector<char> buf = Template(prefix);
  int fd = mkstemp(buf.data());
  if (fd < 0) return false;
  handle_ = fd;
  made = buf.data();
  return true;
}

int64_t File::Read(void* p, size_t n) const {
  for (;;) {
    ssize_t r = read(Fd(handle_), p, n);
    // Retries only when a signal interrupted the call. A short count is returned as it is, and the
    // caller loops.
    if (r >= 0 || errno != EINTR) return r;
  }
}

int64_t File::ReadAt(uint64_t pos, void* p, size_t n) const {
  for (;;) {
    ssize_t r = pread(Fd(handle_), p, n, off_t(pos));
    if (r >= 0 || errno != EINTR) return r;
  }
}

int64_t File::WriteAt(uint64_t pos, const void* p, size_t n) const {
  for (;;) {
    ssize_t w = pwrite(Fd(handle_), p, n, off_t(pos));
    // A zero count is reported as ENOSPC, so a caller looping until all bytes are written never
    // spins without progress.
    if (w > 0) return w;
    if (w == 0) errno = ENOSPC;
    if (w == 0 || errno != EINTR) return -1;
  }
}

bool File::Truncate(uint64_t size) const { return ftruncate(Fd(handle_), off_t(size)) == 0; }

bool File::MakeExecutable() const {
  // The umask can only be read by setting it, so it is set to 0 and restored at once. With umask
  // 022 the file gets mode 0755.
  mode_t mask = umask(0);
  umask(mask);
  return fchmod(Fd(handle_), 0777 & ~mask) == 0;
}

bool File::Flush() const { return fsync(Fd(handle_)) == 0; }

bool File::Close() {
  if (handle_ == kNone) return true;
  int fd = Fd(handle_);
  // Clearing the handle before closing means the destructor never closes the same descriptor
  // twice.
  handle_ = kNone;
  return close(fd) == 0;
}

bool Rename(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RemoveFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

// The mode 0777 is then reduced by the umask.
bool EnsureFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

bool MakeUniqueFolder(const std::string& prefix, std::string& made) {
  std::vector<char> buf = Template(prefix);
  if (!mkdtemp(buf.data())) return false;
  made = buf.data();
  return true;
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. For example TMPDIR=/var/tmp gives "/var/tmp/".
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/";
}

bool LinkOrCopy(const std::string& target, const std::string& link) {
  // A relative target is resolved from the link's own folder when the link is followed.
  return symlink(target.c_str(), link.c_str()) == 0;
}

void RemoveOnInterrupt(InterruptSlot slot, const std::string& file, const std::string& second,
                       const std::string& folder) {
  // The handler must never see a path half copied: the signals wait while
  // the buffers change.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kInterruptSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  const std::string* paths[3] = {&file, &second, &folder};
  for (int i = 0; i < 3; ++i) {
    // A path longer than the system takes was never created; a cut one
    // could name another file.
    char* to = g_interruptPath[slot][i];
    // The size must be strictly below 4096 so the NUL fits; a longer path is stored as empty.
    bool fits = paths[i]->size() < sizeof g_interruptPath[slot][i];
    size_t n = fits ? paths[i]->size() : 0;
    std::memcpy(to, paths[i]->c_str(), n);
    to[n] = '\0';
  }
  static bool installed = false;
  if (!installed) {
    // Installed only after the buffers are filled, with the signals still blocked, so the first
    // signal always finds complete paths.
    for (int sig : kInterruptSignals) signal(sig, RemoveOnSignal);
    installed = true;
  }
  // A signal that arrived while blocked is delivered here and sees the new paths.
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool RandomBytes(void* p, size_t n) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* out = static_cast<uint8_t*>(p);
  // Loops over short reads until all n bytes are filled.
  while (n > 0) {
    ssize_t r = read(fd, out, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      close(fd);
      return false;
    }
    out += r;
    n -= size_t(r);
  }
  close(fd);
  return true;
}

uint64_t MonotonicMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // For example 12 s and 345678901 ns give 12345.
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  // An empty PATH element means the current folder, and an unset PATH is tried as ".". For example
  // "/usr/bin::/bin" tries /usr/bin/name, ./name, then /bin/name.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

bool RunProgram(const std::vector<std::string>& args, ProgramResult& result) {
  // posix_spawn takes non-const char pointers, so the arguments are copied into strings it may
  // point into.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets only the write end, on both stdout and stderr; the original descriptors are
  // closed after dup2.
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or read below would never see end of file.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    // posix_spawn returns its error instead of setting errno; storing it lets ErrorText report it.
    errno = rc;
    return false;
  }
  result.output.clear();
  char buf[4096];
  // All output is drained before waiting, since a child that fills the pipe would otherwise block
  // forever.
  for (;;) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  // The code is the exit status, the signal number, or 0 when the child neither exited nor was
  // signalled.
  result.code = result.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

}  // namespace os
}  // namespace mksfx
