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

// The temporary output file's name and the second one's folder and name,
// for the signal handler: an interrupted build removes them too.
char g_tempPath[3][4096];

void RemoveTempOnSignal(int sig) {
  if (g_tempPath[0][0]) unlink(g_tempPath[0]);
  if (g_tempPath[2][0]) unlink(g_tempPath[2]);
  if (g_tempPath[1][0]) rmdir(g_tempPath[1]);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A temporary name beside `path`: ".NAME.XXXXXX" in the same folder, as a
// buffer for mkstemp or mkdtemp.
std::vector<char> TempPattern(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = dir + "." + base + ".XXXXXX";
  // Room for "/signed" after a folder's name.
  if (pattern.size() + 8 >= sizeof g_tempPath[0]) throw Failure(path + ": name too long");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  return buf;
}

void MakeExecutable(int fd, const std::string& name) {
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0777 & ~mask) != 0) throw Failure(name + ": " + ErrnoText());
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
  std::vector<char> buf = TempPattern(path);
  fd_ = mkstemp(buf.data());
  if (fd_ < 0) throw Failure(path + ": cannot create a temporary file beside it: " + ErrnoText());
  temp_ = buf.data();
  std::memcpy(g_tempPath[0], temp_.c_str(), temp_.size() + 1);
  signal(SIGINT, RemoveTempOnSignal);
  signal(SIGTERM, RemoveTempOnSignal);
  signal(SIGHUP, RemoveTempOnSignal);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temp_.c_str());
  if (!secondDir_.empty()) {
    unlink(second_.c_str());
    rmdir(secondDir_.c_str());
  }
  g_tempPath[0][0] = g_tempPath[1][0] = g_tempPath[2][0] = '\0';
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

void OutputFile::Close() {
  if (fd_ < 0) return;
  MakeExecutable(fd_, temp_);
  if (fsync(fd_) != 0) throw Failure(temp_ + ": " + ErrnoText());
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw Failure(temp_ + ": " + ErrnoText());
}

void OutputFile::Commit() {
  Close();
  if (rename(temp_.c_str(), path_.c_str()) != 0)
    throw Failure(path_ + ": cannot rename the finished file into place: " + ErrnoText());
  committed_ = true;
}

const std::string& OutputFile::SecondTemp() {
  if (secondDir_.empty()) {
    // A name that does not exist yet, in a private folder beside the output
    // (on the same file system, so that it can be renamed into place).
    std::vector<char> buf = TempPattern(path_);
    if (!mkdtemp(buf.data())) throw Failure(path_ + ": cannot create a temporary folder beside it: " + ErrnoText());
    secondDir_ = buf.data();
    second_ = secondDir_ + "/signed";
    std::memcpy(g_tempPath[1], secondDir_.c_str(), secondDir_.size() + 1);
    std::memcpy(g_tempPath[2], second_.c_str(), second_.size() + 1);
  }
  return second_;
}

void OutputFile::CommitSecond() {
  int fd = open(second_.c_str(), O_RDONLY);
  if (fd < 0) throw Failure(second_ + ": " + ErrnoText());
  try {
    MakeExecutable(fd, second_);
    if (fsync(fd) != 0) throw Failure(second_ + ": " + ErrnoText());
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  if (rename(second_.c_str(), path_.c_str()) != 0)
    throw Failure(path_ + ": cannot rename the finished file into place: " + ErrnoText());
  g_tempPath[1][0] = g_tempPath[2][0] = '\0';
  rmdir(secondDir_.c_str());
  secondDir_.clear();
  unlink(temp_.c_str());
  committed_ = true;
}

}  // namespace mksfx
