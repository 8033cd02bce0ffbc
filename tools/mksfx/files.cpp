#include "tools/mksfx/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace mksfx {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// The temporary output's name, for the signal handler: an interrupted build
// removes its temporary file too.
char g_tempPath[4096];

void RemoveTempOnSignal(int sig) {
  if (g_tempPath[0]) unlink(g_tempPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

Bytes ReadWholeFile(const std::string& path) {
  MappedFile m(path);
  return Bytes(m.data(), m.data() + m.size());
}

MappedFile::MappedFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) throw Failure(path + ": " + ErrnoText());
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw Failure(path + ": not a regular file");
  }
  size_ = uint64_t(st.st_size);
  if (size_ > 0) {
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      close(fd);
      throw Failure(path + ": " + ErrnoText());
    }
    data_ = static_cast<const uint8_t*>(p);
  }
  close(fd);
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<uint8_t*>(data_), size_);
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = dir + "." + base + ".XXXXXX";
  if (pattern.size() >= sizeof g_tempPath) throw Failure(path + ": name too long");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  fd_ = mkstemp(buf.data());
  if (fd_ < 0) throw Failure(path + ": cannot create a temporary file beside it: " + ErrnoText());
  temp_ = buf.data();
  std::memcpy(g_tempPath, temp_.c_str(), temp_.size() + 1);
  signal(SIGINT, RemoveTempOnSignal);
  signal(SIGTERM, RemoveTempOnSignal);
  signal(SIGHUP, RemoveTempOnSignal);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temp_.c_str());
  g_tempPath[0] = '\0';
}

void OutputFile::Write(const void* p, size_t n) {
  if (pos_ + n > MAX_OUTPUT_SIZE)
    throw Failure("the self-extractor would pass 4 GiB, which needs ZIP64");
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = pwrite(fd_, c, n, off_t(pos_));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw Failure(temp_ + ": write failed: " + ErrnoText());
    c += w;
    n -= size_t(w);
    pos_ += uint64_t(w);
  }
}

void OutputFile::Seek(uint64_t pos) { pos_ = pos; }

void OutputFile::Truncate(uint64_t size) {
  if (ftruncate(fd_, off_t(size)) != 0) throw Failure(temp_ + ": " + ErrnoText());
  pos_ = size;
}

void OutputFile::Commit() {
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, 0777 & ~mask) != 0 || fsync(fd_) != 0)
    throw Failure(temp_ + ": " + ErrnoText());
  if (close(fd_) != 0) {
    fd_ = -1;
    throw Failure(temp_ + ": " + ErrnoText());
  }
  fd_ = -1;
  if (rename(temp_.c_str(), path_.c_str()) != 0)
    throw Failure(path_ + ": cannot rename the finished file into place: " + ErrnoText());
  committed_ = true;
}

}  // namespace mksfx
