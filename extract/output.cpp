// Entry extraction and output staging.
#include "extract/output.h"

#include <string.h>

#include "extract/paths.h"
#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/sha1.h"
#include "extract/run_events.h"
#include "extract/run_state.h"
#include "codecs/stream.h"
#include "extract/text.h"
#include "base/abort.h"
#include "base/globals.h"
#include "base/messages.h"

OutputWindowRecord OutputWindow;

// A zone's mark: "[ZoneTransfer]", "ZoneId=" and up to 4 digits, each line
// with CR LF.
enum : uint32_t { ZONE_MARK_SIZE = 48 };

void CreateOutputFile() {
  TextCopy(RunState.outputName, RunState.name);
  FileHandle h = FileCreate(RunState.outputName);
  if (h == FILE_ERROR) {
    // A path too long for the buffer is cut by FormatText.
    FormatText(StartupState.MessageBuffer, MessageText(MSG_CREATE_FAILED), RunState.outputName);
    FatalError(StartupState.MessageBuffer);
  }
  RunState.output = h;
}

// Message 35 unless the write of `wanted` bytes returned that count.
static void CheckWritten(int32_t written, uint32_t wanted) {
  if (written == -1 || static_cast<uint32_t>(written) != wanted) {
    FormatText(StartupState.MessageBuffer, MessageText(MSG_WRITE_FAILED), RunState.outputName);
    FatalError(StartupState.MessageBuffer);
  }
}

void CheckWrite(int32_t written) {
  CheckWritten(written, OutputWindow.fill);
  if (StopRequested()) AbortRun(EXIT_STOPPED);
}

void WritePending() {
  uint32_t count = OutputWindow.pendingCount;
  if (!count) return;
  // Cleared first: after a failed write the abort handling does not try
  // the same bytes again.
  OutputWindow.pendingCount = 0;
  CheckWritten(FileWrite(RunState.output, InflateWindow, count), count);
}

// Each full window is counted, added to the CRC and followed by a cancel
// poll as it comes, but its bytes are written together with those of the
// windows around it: one write per 32 KiB instead of one per 2 KiB, which
// is what the file system's time goes into on large files. Every window
// that passed the poll reaches the file before it is closed, also after an
// abort (RunExtraction), so what the file holds at that point is the same.
void FlushOutput() {
  OutputWindowRecord& w = OutputWindow;
  if (InputCursor.memoryMode) {
    // The bytes run on into the caller's destination.
    w.fill = 0;
    return;
  }
  ReportProgress(w.fill);
  CrcUpdate(w.buffer, w.fill);
  if (RunState.programEntry) Sha1Update(&RunState.programDigest, w.buffer, w.fill);
  w.pendingCount += w.fill;
  if (w.pendingCount == INFLATE_WINDOW_SIZE) WritePending();
  CheckWrite(static_cast<int32_t>(w.fill));  // the poll: the write comes later
  w.writePos = w.buffer;
  w.fill = 0;
}

void ClampDosDateTime(uint16_t* date, uint16_t* time) {
  unsigned t = *time, d = *date;
  unsigned seconds = t & 0x1F, minutes = (t >> 5) & 0x3F, hours = t >> 11;
  if (seconds > 29) seconds = 29;
  if (minutes > 59) minutes = 59;
  if (hours > 23) hours = 23;
  unsigned day = d & 0x1F, month = (d >> 5) & 0xF, year = d >> 9;
  if (day == 0) day = 1;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  // Days per month; February gets its 29th day in leap years (1980 + year;
  // 2100 is the one year in range divisible by 4 that is not a leap year).
  static const uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned last = kMonthDays[month - 1];
  unsigned fullYear = 1980 + year;
  if (month == 2 && fullYear % 4 == 0 && fullYear != 2100) last = 29;
  if (day > last) day = last;
  *time = static_cast<uint16_t>(hours << 11 | minutes << 5 | seconds);
  *date = static_cast<uint16_t>(year << 9 | month << 5 | day);
}

void SetEntryFileTime() {
  uint16_t date = RunState.header.date, time = RunState.header.time;
  ClampDosDateTime(&date, &time);
  SetFileDosTime(RunState.output, date, time);
}

// Installer mode starts its program only when this run wrote it: the file
// is held from the end of its write on, so that nobody can write, rename
// or delete it, and it must still hold what was written (between our
// write handle's close and the hold, which cannot overlap, another process
// could have rewritten it in place).
static void HoldWrittenProgram() {
  RunState.programHeld = 0;
  uint8_t written[SHA1_DIGEST_BYTES], held[SHA1_DIGEST_BYTES];
  Sha1End(&RunState.programDigest, written);
  FileHandle h = HoldProgramFile(RunState.output, RunState.outputName);
  if (h == FILE_ERROR) return;
  // The decoder's window is free between entries.
  Sha1Begin(&RunState.programDigest);
  int32_t n;
  while ((n = FileRead(h, InflateWindow, INFLATE_WINDOW_SIZE)) > 0)
    Sha1Update(&RunState.programDigest, InflateWindow, static_cast<uint32_t>(n));
  Sha1End(&RunState.programDigest, held);
  if (n == 0 && !memcmp(written, held, sizeof held))
    RunState.programHeld = 1;
  else
    ReleaseProgramFile();
}

void ExtractEntry() {
  OutputWindowRecord& w = OutputWindow;
  CrcRegister = 0xFFFFFFFF;
  RunState.programEntry = IsRunProgramPath(RunState.name);
  if (RunState.programEntry) Sha1Begin(&RunState.programDigest);
  InputCursor.bytesLeft = 0;
  w.fill = 0;
  w.pendingCount = 0;
  w.writePos = w.buffer;
  CreateOutputFile();
  if (RunState.header.compressedSize > 0) {
    uint16_t method = RunState.header.method;
    if (method != 0 && method != 8) FatalError(MessageText(MSG_UNSUPPORTED_METHOD));
    ReportEntryStart(RunState.outputName);
    if (method == 0) {
      // Stored data takes the road of decoded data: copied into the
      // inflate window in blocks from the input buffer; the window is
      // handed over when it is full and at the end.
      uint32_t at = 0;
      for (;;) {
        int32_t have = InputCursor.bytesLeft;
        if (have <= 0 && (have = RefillInput()) == 0) break;
        uint32_t take = INFLATE_WINDOW_SIZE - at;
        if (static_cast<uint32_t>(have) < take) take = static_cast<uint32_t>(have);
        __builtin_memcpy(InflateWindow + at, InputCursor.readPos, take);
        InputCursor.readPos += take;
        InputCursor.bytesLeft = have - static_cast<int32_t>(take);
        at += take;
        if (at == INFLATE_WINDOW_SIZE) {
          FlushWindow(at);
          at = 0;
        }
      }
      FlushWindow(at);
    } else {
      // A decoding error is not reported here: the lost bytes show as a
      // bad CRC below.
      Inflate();
    }
  }
  ++RunState.filesDone;
  WritePending();
  if (w.fill) {
    CrcUpdate(w.buffer, w.fill);
    if (RunState.programEntry) Sha1Update(&RunState.programDigest, w.buffer, w.fill);
    CheckWrite(FileWrite(RunState.output, w.buffer, w.fill));
  }
  // Mark-of-the-Web, as the self-extractor's own; then the times, which
  // writing the stream would change.
  if (StartupState.ZoneMark) {
    char mark[ZONE_MARK_SIZE];
    FormatText(mark, "[ZoneTransfer]\r\nZoneId=%u\r\n", StartupState.ZoneMark);
    WriteZoneIdentifier(RunState.outputName, mark);
  }
  SetEntryFileTime();
  if (RunState.programEntry)
    HoldWrittenProgram();
  else
    FileClose(RunState.output);
  RunState.output = 0;
  uint32_t crc = ~CrcRegister;
  if (crc != RunState.header.crc32) {
    // Message 30 with the path and two 8-digit numbers; a path too long
    // for the buffer is cut by FormatText.
    FormatText(StartupState.MessageBuffer, MessageText(MSG_BAD_CRC), RunState.outputName,
               static_cast<unsigned long>(crc),
               static_cast<unsigned long>(RunState.header.crc32));
    FatalError(StartupState.MessageBuffer);
  }
}
