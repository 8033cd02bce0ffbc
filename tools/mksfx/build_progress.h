// Progress of a long build on a terminal: files and bytes done, redrawn on
// one line of stderr a few times a second.
#pragma once
#include <cstdint>
#include <string>

namespace mksfx {

class Progress {
 public:
  // Shows nothing unless `enabled` and stderr is a terminal. `files` and
  // `bytes` are the totals that the counts run up to.
  Progress(bool enabled, uint64_t files, uint64_t bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Bytes(uint64_t n);  // n more bytes of input done
  void FileDone();
  // Draws the final counts and ends the line; nothing when nothing was
  // drawn.
  void Finish();

 private:
  void Draw(bool force);

  bool on_ = false;
  bool drawn_ = false;
  uint64_t files_ = 0, bytes_ = 0, totalFiles_ = 0, totalBytes_ = 0;
  uint64_t lastDraw_ = 0;  // monotonic milliseconds of the last line
  size_t lastWidth_ = 0;
};

}  // namespace mksfx
