#include "tools/mksfx/files.h"

namespace mksfx {
namespace {

// The prefix of a temporary name beside `path`: ".NAME." in the same
// folder, to which the system adds six random characters.
std::string TempPrefix(const std::string& path) {
  size_t slash = os::LastSeparator(path);
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + ".";
}

}  // namespace

Bytes ReadWholeFile(const std::string& path) {
  MappedFile m(path);
  return Bytes(m.data(), m.data() + m.size());
}

MappedFile::MappedFile(const std::string& path) {
  switch (os::MapFile(path, data_, size_)) {
    case os::MapResult::OK: return;
    case os::MapResult::NOT_REGULAR: throw Failure(path + ": not a regular file");
    case os::MapResult::FAILED: break;
  }
  throw Failure(path + ": " + os::ErrorText());
}

MappedFile::~MappedFile() { os::UnmapFile(data_, size_); }

OutputFile::OutputFile(const std::string& path, os::InterruptSlot slot) : path_(path), slot_(slot) {
  if (!file_.CreateUnique(TempPrefix(path), temp_))
    throw Failure(path + ": cannot create a temporary file beside it: " + os::ErrorText());
  Guard();
}

OutputFile::~OutputFile() {
  file_.Close();
  if (!committed_) os::RemoveFile(temp_);
  if (!secondDir_.empty()) {
    os::RemoveFile(second_);
    os::RemoveFolder(secondDir_);
  }
  os::RemoveOnInterrupt(slot_, "", "", "");
}

void OutputFile::Guard() const { os::RemoveOnInterrupt(slot_, committed_ ? "" : temp_, second_, secondDir_); }

void OutputFile::Write(const void* p, size_t n) {
  if (pos_ + n > limit_) throw Failure(path_ + ": would pass " + std::to_string(limit_ >> 30) + " GiB");
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    int64_t w = file_.WriteAt(pos_, c, n);
    if (w <= 0) throw Failure(temp_ + ": write failed: " + os::ErrorText());
    c += w;
    n -= size_t(w);
    pos_ += uint64_t(w);
  }
}

void OutputFile::Seek(uint64_t pos) { pos_ = pos; }

void OutputFile::Truncate(uint64_t size) {
  if (!file_.Truncate(size)) throw Failure(temp_ + ": " + os::ErrorText());
  pos_ = size;
}

size_t OutputFile::ReadAt(uint64_t pos, void* p, size_t n) {
  int64_t got = file_.ReadAt(pos, p, n);
  if (got <= 0) throw Failure(path_ + ": cannot read back the temporary file");
  return size_t(got);
}

void OutputFile::Close() {
  if (!file_.IsOpen()) return;
  if (!file_.MakeExecutable() || !file_.Flush()) throw Failure(temp_ + ": " + os::ErrorText());
  if (!file_.Close()) throw Failure(temp_ + ": " + os::ErrorText());
}

void OutputFile::Commit() {
  Close();
  if (!os::Rename(temp_, path_))
    throw Failure(path_ + ": cannot rename the finished file into place: " + os::ErrorText());
  committed_ = true;
  Guard();
}

const std::string& OutputFile::SecondTemp() {
  if (secondDir_.empty()) {
    // A name that does not exist yet, in a private folder beside the output
    // (on the same file system, so that it can be renamed into place).
    if (!os::MakeUniqueFolder(TempPrefix(path_), secondDir_))
      throw Failure(path_ + ": cannot create a temporary folder beside it: " + os::ErrorText());
    second_ = secondDir_ + "/signed";
    Guard();
  }
  return second_;
}

void OutputFile::CommitSecond() {
  os::File second;
  if (!second.Open(second_, true) || !second.MakeExecutable() || !second.Flush())
    throw Failure(second_ + ": " + os::ErrorText());
  second.Close();
  if (!os::Rename(second_, path_))
    throw Failure(path_ + ": cannot rename the finished file into place: " + os::ErrorText());
  committed_ = true;
  os::RemoveFolder(secondDir_);
  second_.clear();
  secondDir_.clear();
  os::RemoveFile(temp_);
  Guard();
}

}  // namespace mksfx
