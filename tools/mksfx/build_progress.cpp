#include "tools/mksfx/build_progress.h"

#include <cstdio>

#include "tools/mksfx/os.h"

namespace mksfx {
namespace {

// Redraw at most this often: a build of many small files would otherwise
// spend its time writing to the terminal.
constexpr uint64_t kRedrawMs = 250;

std::string Megabytes(uint64_t n) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MB", double(n) / 1e6);
  return b;
}

}  // namespace

Progress::Progress(bool enabled, uint64_t files, uint64_t bytes)
    : on_(enabled && os::StderrIsTerminal()), totalFiles_(files), totalBytes_(bytes) {}

Progress::~Progress() {
  // A build that failed half-way leaves the line; the message goes below it.
  if (drawn_) std::fputc('\n', stderr);
}

void Progress::Bytes(uint64_t n) {
  bytes_ += n;
  Draw(false);
}

void Progress::FileDone() {
  ++files_;
  Draw(false);
}

void Progress::Finish() {
  if (drawn_) {
    Draw(true);
    std::fputc('\n', stderr);
    drawn_ = false;
  }
  on_ = false;
}

void Progress::Draw(bool force) {
  if (!on_) return;
  // The first call draws at once; then at most one line per interval.
  uint64_t now = os::MonotonicMs();
  if (!force && drawn_ && now - lastDraw_ < kRedrawMs) return;
  lastDraw_ = now;
  unsigned percent = totalBytes_ ? unsigned(bytes_ * 100 / totalBytes_) : 100;
  char line[160];
  int n = std::snprintf(line, sizeof line, "mksfx: %llu of %llu files, %s of %s (%u%%)", (unsigned long long)files_,
                        (unsigned long long)totalFiles_, Megabytes(bytes_).c_str(), Megabytes(totalBytes_).c_str(),
                        percent);
  size_t width = n > 0 ? size_t(n) : 0;
  // Blanks cover the end of a longer previous line.
  std::fprintf(stderr, "\r%s%*s", line, int(lastWidth_ > width ? lastWidth_ - width : 0), "");
  std::fflush(stderr);
  lastWidth_ = width;
  drawn_ = true;
}

}  // namespace mksfx
