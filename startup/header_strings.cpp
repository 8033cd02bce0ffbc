#include "startup/header_strings.h"

#include "extract/run_state.h"
#include "extract/spanned.h"
#include "extract/text.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"

uint32_t TakeHeaderString(const char** cursor, const char* end, char* dest, uint32_t maxText) {
  const char* p = *cursor;
  uint32_t length = 0;
  while (p < end && *p) {
    if (dest && length < maxText) dest[length] = *p;
    ++p;
    ++length;
  }
  if (dest) dest[length < maxText ? length : maxText] = 0;
  *cursor = p < end ? p + 1 : end;
  return length;
}

static_assert(sizeof StartupState.RunCommand >= RUN_COMMAND_SIZE, "string 2 is copied whole or cut");

// Turns the ANSI `text` in its buffer of `size` bytes into UTF-8 in place,
// or empties it when it is not valid in the code page or does not fit.
static void KeepAsUtf8(char* text, uint32_t size) {
  if (*text && TextToUtf8(text, TextLength(text), TEXT_ANSI, text, size) < 0) *text = 0;
}

void ReadHeaderStrings() {
  const uint32_t offset = StubConfig.headerOffset;
  if (offset == 0) return;
  // A block that ends before it starts cannot be read; one longer than the
  // buffer is read as far as the buffer goes.
  if (StubConfig.archiveStart < offset) HeaderCorrupt();
  uint32_t length = StubConfig.archiveStart - offset;
  if (length > HEADER_STRINGS_MAX) length = HEADER_STRINGS_MAX;

  // The switch reopens the archive: the handle is taken after it.
  if (RunState.spanned) SwitchToDisk(1, 1);
  const FileHandle archive = RunState.archive;
  char block[HEADER_STRINGS_MAX];
  if (FileSeek(archive, offset, SEEK_FROM_BEGIN) != offset) HeaderCorrupt();
  if (FileRead(archive, block, length) != static_cast<int32_t>(length)) HeaderCorrupt();

  StartupStateRecord& s = StartupState;
  const char* cursor = block;
  const char* const end = block + length;
  TakeHeaderString(&cursor, end, s.UnzipFolder, UNZIP_FOLDER_MAX_TEXT);
  // The builder's strings are text in the ANSI code page; the folder and
  // the command are kept in UTF-8 like every path. A folder that is not
  // valid there is dropped, and the dialog proposes a folder of its own; a
  // command that is not is dropped too, and installer mode then reports
  // that it cannot start the program.
  KeepAsUtf8(s.UnzipFolder, UNZIP_FOLDER_TEXT_SIZE);
  TakeHeaderString(&cursor, end, (StubConfig.flags & CFG_RUN) ? s.RunCommand : nullptr, RUN_COMMAND_MAX_TEXT);
  KeepAsUtf8(s.RunCommand, RUN_COMMAND_TEXT_SIZE);
  if (cursor < end && *cursor) {
    s.StartPrompt = static_cast<char*>(MemAlloc(START_PROMPT_SIZE));
    if (!s.StartPrompt) HeaderCorrupt();
  }
  TakeHeaderString(&cursor, end, s.StartPrompt, START_PROMPT_SIZE - 1);
  TakeHeaderString(&cursor, end, (StubConfig.flags & CFG_HAS_CAPTION) ? s.CaptionText : nullptr, CAPTION_TEXT_SIZE - 1);
  TakeHeaderString(&cursor, end, s.InfoText, INFO_TEXT_SIZE - 1);
}
