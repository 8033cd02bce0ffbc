// The archive input reader. Entry data reaches its decoder through the
// entry source, in chunks of at most INPUT_READ_SIZE bytes, never past the entry's
// remaining compressed size, each decrypted in place when the entry is
// encrypted. The chunks, the records and the names all come out of the one
// buffer, which reads the file ahead.
#include "extract/input.h"

#include "codecs/traditional_crypt.h"
#include "codecs/zip_aes.h"
#include "extract/methods.h"
#include "extract/run_state.h"
#include "extract/spanned.h"
#include "base/abort.h"
#include "base/globals.h"
#include "base/messages.h"

InputCursorRecord InputCursor;

const char kNoArchiveBesideText[] =
    "Cannot open %s.  It holds the files of this self-extractor: keep it beside this program, under the same name.";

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

void OpenArchiveBeside() {
  char name[SPANNED_NAME_SIZE];
  FileNameWithExtension(StartupState.SelfPath, ".zip", name);
  FileClose(RunState.archive);
  RunState.archive = 0;
  FileHandle h = FileOpen(name, OPEN_SHARE_DENY_WRITE);
  if (h == FILE_ERROR) {
    FormatText(StartupState.MessageBuffer, kNoArchiveBesideText, name);
    FatalError(StartupState.MessageBuffer);
  }
  RunState.archive = h;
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
    int32_t got = FileRead(RunState.archive, buffer + have, INPUT_READ_SIZE - have);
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

void SkipArchiveBytes(uint64_t count) {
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
  // A relative seek takes a signed offset: a huge size in a damaged record
  // must never turn into a step backwards. Past 2^62 bytes there is no file
  // left to skip: the next read fails, as it would after a longer step.
  const uint64_t kStepMax = uint64_t{1} << 62;
  if (count > kStepMax) count = kStepMax;
  FileSeek(RunState.archive, static_cast<int64_t>(count), SEEK_FROM_CURRENT);
}

// The next chunk of the entry's data as it is stored (see EntrySource).
static uint32_t PullStoredData(const uint8_t** data) {
  const uint64_t remaining = RunState.dataLeft;
  if (remaining == 0) return 0;
  const uint32_t want = remaining < INPUT_READ_SIZE ? static_cast<uint32_t>(remaining) : INPUT_READ_SIZE;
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
  RunState.dataLeft = remaining - static_cast<uint32_t>(got);
  // The chunk is taken out of the buffer here: whatever of it the decoder
  // leaves at the entry's end is dropped, as before (an AES entry's rest is
  // pulled into its code, DrainEntryData).
  *data = TakeAhead(static_cast<uint32_t>(got));
  return static_cast<uint32_t>(got);
}

static uint32_t PullEntryData(ByteSource*, const uint8_t** data) {
  const uint32_t got = PullStoredData(data);
  if (got && RunState.entryEncrypted) {
    uint8_t* buffer = const_cast<uint8_t*>(*data);  // the input buffer's own bytes
    if (RunState.header.method == METHOD_AES)
      ZipAesDecrypt(&RunState.aes, buffer, got);
    else
      DecryptBuffer(buffer, got);
  }
  return got;
}

ByteSource EntrySource = {PullEntryData};

void DrainEntryData() {
  const uint8_t* data;
  while (PullEntryData(&EntrySource, &data)) {
  }
}

void ReadEntryTail(uint8_t* dest, uint32_t count) {
  RunState.dataLeft = count;
  const uint8_t* data;
  while (uint32_t got = PullStoredData(&data)) {
    for (uint32_t i = 0; i < got; ++i) dest[i] = data[i];
    dest += got;
  }
}
