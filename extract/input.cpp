// The archive input reader. Entry data reaches its decoder through the
// entry source, in chunks of at most 2048 bytes, never past the entry's
// remaining compressed size, each decrypted in place when the entry is
// encrypted. The chunks, the records and the names all come out of the one
// buffer, which reads the file ahead.
#include "extract/input.h"

#include "codecs/traditional_crypt.h"
#include "extract/run_state.h"
#include "extract/spanned.h"
#include "base/abort.h"
#include "base/globals.h"
#include "base/messages.h"

InputCursorRecord InputCursor;

void OpenArchive() {
  FileHandle h = FileOpen(StartupState.SelfPath, OPEN_SHARE_DENY_WRITE);
  if (h == FILE_ERROR) HeaderCorrupt();
  RunState.archive = h;
}

void ReportReadError(ReadErrorCode code) {
  char* text = StartupState.MessageBuffer;
  // FormatText stops short of FORMAT_TEXT_SIZE bytes, and the buffer
  // holds the suffix after them.
  int n = FormatText(text, MessageText(MSG_READ_FAILED), StartupState.SelfPath);
  FormatText(text + n, " <%d>", code);
  FatalError(text);
}

int32_t FillAhead(uint32_t count) {
  InputCursorRecord& c = InputCursor;
  uint32_t have = c.aheadLeft;
  if (have < count) {
    // The waiting bytes move to the front, and the rest of the buffer is
    // filled behind them.
    uint8_t* buffer = c.buffer;
    const uint8_t* from = c.aheadPos;
    for (uint32_t i = 0; i < have; ++i) buffer[i] = from[i];
    c.aheadPos = buffer;
    int32_t got = FileRead(RunState.archive, buffer + have, OUTPUT_WINDOW_SIZE - have);
    if (got < 0) return -1;
    have += static_cast<uint32_t>(got);
    c.aheadLeft = have;
    if (have < count) count = have;
  }
  return static_cast<int32_t>(count);
}

// Takes `count` waiting bytes (count at most aheadLeft) and returns where
// they are.
static uint8_t* TakeAhead(uint32_t count) {
  uint8_t* p = InputCursor.aheadPos;
  InputCursor.aheadPos = p + count;
  InputCursor.aheadLeft -= count;
  return p;
}

int32_t ReadArchive(void* dest, uint32_t count) {
  int32_t got = FillAhead(count);
  if (got > 0) {
    const uint8_t* from = TakeAhead(static_cast<uint32_t>(got));
    uint8_t* to = static_cast<uint8_t*>(dest);
    for (int32_t i = 0; i < got; ++i) to[i] = from[i];
  }
  return got;
}

void ReadEntryName(uint32_t length, char* buffer) {
  if (length >= NAME_BUFFER_SIZE) FatalError(MessageText(MSG_NAMES_TOO_LONG));
  if (ReadArchive(buffer, length) != static_cast<int32_t>(length)) ReportReadError(READ_ERROR_NAME);
  buffer[length] = 0;
}

void SkipArchiveBytes(uint32_t count) {
  // What was read ahead is passed over first; the file itself moves only
  // for the rest.
  uint32_t ahead = InputCursor.aheadLeft;
  if (count <= ahead) {
    TakeAhead(count);
    return;
  }
  TakeAhead(ahead);
  count -= ahead;
  if (RunState.spanned) {
    SkipSpannedBytes(count);
    return;
  }
  // A relative seek takes a signed offset: larger counts go in two steps so
  // that a huge size in a damaged record never turns into a step backwards.
  const uint32_t kStep = 0x7FFFFFFF;
  while (count > kStep) {
    FileSeek(RunState.archive, static_cast<int32_t>(kStep), SEEK_FROM_CURRENT);
    count -= kStep;
  }
  if (count) FileSeek(RunState.archive, static_cast<int32_t>(count), SEEK_FROM_CURRENT);
}

static uint32_t PullEntryData(ByteSource*, const uint8_t** data) {
  uint32_t remaining = RunState.header.compressedSize;
  if (remaining == 0) return 0;
  uint32_t want = remaining < OUTPUT_WINDOW_SIZE ? remaining : OUTPUT_WINDOW_SIZE;
  int32_t got = FillAhead(want);
  if (!RunState.spanned || got == -1) {
    if (got != static_cast<int32_t>(want)) ReportReadError(READ_ERROR_ENTRY_DATA);
  } else if (got != static_cast<int32_t>(want)) {
    // This diskette's file has ended (the got bytes are all it had left,
    // and they wait in the buffer): the rest comes from the next one.
    SwitchToDisk(static_cast<uint16_t>(RunState.currentDisk + 1), RunState.spannedExeNames);
    if (got == 0) {
      // Nothing at all from the new diskette's file means the entry's data
      // is lost. Taking it as the entry's end would leave the rest of the
      // data unread, and every further pull of the decoder would ask for
      // yet another diskette.
      got = FillAhead(want);
      if (got <= 0) ReportReadError(READ_ERROR_ENTRY_DATA);
    }
  }
  RunState.header.compressedSize = remaining - static_cast<uint32_t>(got);
  // The chunk is taken out of the buffer here: whatever of it the decoder
  // leaves at the entry's end is dropped, as before.
  uint8_t* buffer = TakeAhead(static_cast<uint32_t>(got));
  if (RunState.entryEncrypted) DecryptBuffer(buffer, static_cast<uint32_t>(got));
  *data = buffer;
  return static_cast<uint32_t>(got);
}

ByteSource EntrySource = {PullEntryData};
