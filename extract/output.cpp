// Entry extraction and output staging.
#include "extract/output.h"

#include <string.h>

#include "extract/paths.h"
#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/sha1.h"
#include "extract/entry_extras.h"
#include "extract/input.h"
#include "extract/methods.h"
#include "extract/run_events.h"
#include "extract/run_state.h"
#include "extract/text.h"
#include "base/abort.h"
#include "base/globals.h"
#include "base/messages.h"

OutputWindowRecord OutputWindow;

const char kBadCodeText[] =
    "ZIP damaged: file %s fails its authentication check and was removed.  Possible cause: file transfer error.";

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

// The cancel poll after a window.
static void PollStop() {
  if (StopRequested()) AbortRun(EXIT_STOPPED);
}

void CheckWrite(int32_t written) {
  CheckWritten(written, OutputWindow.fill);
  PollStop();
}

// Writes the pending windows (message 35 when the write fails or falls
// short).
static void WritePending() {
  OutputWindowRecord& w = OutputWindow;
  uint32_t count = w.pendingCount;
  if (!count) return;
  // Cleared first: after a failed write the abort handling does not try
  // the same bytes again.
  w.pendingCount = 0;
  const uint8_t* from = w.pendingFrom;
  w.pendingFrom = from + count;
  CheckWritten(FileWrite(RunState.output, from, count), count);
}

// The entry sink's push (see OutputWindowRecord): the full windows are
// counted and polled where the decoder holds them, and written before the
// piece is the decoder's again.
static void PushEntryBytes(ByteSink* self, const uint8_t* data, uint32_t count) {
  OutputWindowRecord& w = OutputWindow;
  if (w.fill) {
    uint32_t take = OUTPUT_WINDOW_SIZE - w.fill;
    if (count < take) take = count;
    __builtin_memcpy(w.buffer + w.fill, data, take);
    w.fill += take;
    data += take;
    count -= take;
    if (w.fill < OUTPUT_WINDOW_SIZE) return;
    // The staged window is full: a piece of its own, with nothing staged.
    w.fill = 0;
    PushEntryBytes(self, w.buffer, OUTPUT_WINDOW_SIZE);
  }
  w.pendingFrom = data;
  for (; count >= OUTPUT_WINDOW_SIZE; count -= OUTPUT_WINDOW_SIZE, data += OUTPUT_WINDOW_SIZE) {
    ReportProgress(OUTPUT_WINDOW_SIZE);
    CrcUpdate(data, OUTPUT_WINDOW_SIZE);
    if (RunState.programEntry) Sha1Update(&RunState.programDigest, data, OUTPUT_WINDOW_SIZE);
    w.pendingCount += OUTPUT_WINDOW_SIZE;
    if (w.pendingCount == WRITE_BATCH_SIZE) WritePending();
    PollStop();  // the write may come later
  }
  WritePending();
  __builtin_memcpy(w.buffer, data, count);
  w.fill = count;
}

// Closes and removes the file of the entry being written.
static void RemoveOutputFile() {
  FileClose(RunState.output);
  RunState.output = 0;
  RemoveFile(RunState.outputName);
}

// The sink of an entry. A stream that would write more than the entry's
// declared size is damaged (and could fill the disk): the run ends with the
// read error of entry data before the excess is written, and the file goes.
static void PushEntryOutput(ByteSink* self, const uint8_t* data, uint32_t count) {
  if (count > RunState.outputLeft) {
    RemoveOutputFile();
    ReportReadError(READ_ERROR_ENTRY_DATA);
  }
  RunState.outputLeft -= count;
  PushEntryBytes(self, data, count);
}

static ByteSink EntrySink = {PushEntryOutput};
static_assert(static_cast<uint32_t>(WRITE_BATCH_SIZE) == INFLATE_WINDOW_SIZE,
              "every hand-over of the inflate window is one write");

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

// A damaged entry whose file is not kept: its authentication code did not
// match, or (AE-2, without a CRC) its data broke the format. The file is
// removed, so that nothing of it is taken for good, and the run ends.
[[noreturn]] static void RejectEntry() {
  RemoveOutputFile();
  FormatText(StartupState.MessageBuffer, kBadCodeText, RunState.outputName);
  FatalError(StartupState.MessageBuffer);
}

void ExtractEntry() {
  OutputWindowRecord& w = OutputWindow;
  CrcRegister = 0xFFFFFFFF;
  RunState.programEntry = IsRunProgramPath(RunState.name);
  if (RunState.programEntry) Sha1Begin(&RunState.programDigest);
  w.fill = 0;
  w.pendingFrom = w.buffer;
  w.pendingCount = 0;
  const LocalHeaderRecord& h = RunState.header;  // packed: fields are read by value
  const bool aes = RunState.entryEncrypted && h.method == METHOD_AES;
  const bool ae2 = aes && EntryExtras.aesVersion == ZIP_AES_AE2;
  const EntryDecoder decode = FindEntryDecoder(aes ? EntryExtras.aesMethod : h.method);
  // Refused before the file is made: an existing file of the name is not
  // emptied for an entry that cannot be unzipped.
  if (RunState.dataLeft > 0 && !decode) FatalError(MessageText(MSG_UNSUPPORTED_METHOD));
  CreateOutputFile();
  CodecResult result = CODEC_OK;
  if (RunState.dataLeft > 0) {
    ReportEntryStart(RunState.outputName);
    const EntryCoding coding = {RunState.uncompressedSize, h.flags};
    RunState.outputLeft = RunState.uncompressedSize;
    // A damaged stream is not reported here: the lost bytes show as a bad
    // CRC below. Running out of memory is.
    result = decode(&EntrySource, &EntrySink, &coding);
    if (result == CODEC_NO_MEMORY) FatalError(kDecoderNoMemoryText);
  }
  ++RunState.filesDone;
  // The decoder's last piece is written; what is left of it is staged.
  if (w.fill) {
    CrcUpdate(w.buffer, w.fill);
    if (RunState.programEntry) Sha1Update(&RunState.programDigest, w.buffer, w.fill);
    CheckWrite(FileWrite(RunState.output, w.buffer, w.fill));
  }
  if (aes) {
    // The code covers all of the data, also what the decoder left.
    DrainEntryData();
    uint8_t code[ZIP_AES_CODE_BYTES];
    ReadEntryTail(code, sizeof code);
    if (ZipAesCheckCode(&RunState.aes, code) != ZIP_AES_OK) RejectEntry();
    // AE-2 keeps no CRC: the code stands for it, and a stream that broke
    // the format inside good data is damaged all the same.
    if (ae2 && result != CODEC_OK) RejectEntry();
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
  if (!ae2 && crc != RunState.header.crc32) {
    // Message 30 with the path and two 8-digit numbers; a path too long
    // for the buffer is cut by FormatText.
    FormatText(StartupState.MessageBuffer, MessageText(MSG_BAD_CRC), RunState.outputName,
               static_cast<unsigned long>(crc), static_cast<unsigned long>(RunState.header.crc32));
    FatalError(StartupState.MessageBuffer);
  }
}
