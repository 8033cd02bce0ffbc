// File access for the builder: read-only mappings of inputs and the output
// file that is written under a temporary name and renamed when complete.
#pragma once
#include <cstdint>
#include <string>

#include "tools/mksfx/common.h"
#include "tools/mksfx/os.h"

namespace mksfx {

// A whole file mapped read-only. An empty file maps to size 0.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

// The self-extractor being written. It lives under a temporary name in the
// output's folder; Commit renames it into place, and the destructor removes
// it if Commit was never reached, so no half-written output is left.
class OutputFile {
 public:
  // `slot`: which of the files being written at once this is, for the
  // interrupt handler.
  explicit OutputFile(const std::string& path, os::InterruptSlot slot = os::INTERRUPT_OUTPUT);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes at the current position; refuses to pass the limit (4 GiB,
  // what a self-extractor's offsets hold, unless SetLimit says otherwise).
  void Write(const void* p, size_t n);
  void SetLimit(uint64_t limit) { limit_ = limit; }
  void Write(const Bytes& b) { Write(b.data(), b.size()); }
  uint64_t Position() const { return pos_; }
  void Seek(uint64_t pos);
  void Truncate(uint64_t size);  // and seeks there
  // Reads back what was written, from `pos`; the count read.
  size_t ReadAt(uint64_t pos, void* p, size_t n);
  void Commit();

  // For a step that turns the finished file into another one (signing):
  // Close completes it under its temporary name; SecondTemp names a second
  // file, not yet made, in a temporary folder beside the output, removed
  // like the first; CommitSecond renames that one into place and removes
  // the first.
  void Close();
  const std::string& Temp() const { return temp_; }
  const std::string& SecondTemp();
  void CommitSecond();

 private:
  // Tells the interrupt handler which temporary files exist now.
  void Guard() const;

  std::string path_, temp_, second_, secondDir_;
  os::InterruptSlot slot_;
  os::File file_;
  uint64_t pos_ = 0, limit_ = MAX_OUTPUT_SIZE;
  bool committed_ = false;
};

}  // namespace mksfx
