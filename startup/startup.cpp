#include "startup/startup.h"

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/sha1.h"
#include "extract/run_state.h"
#include "extract/input.h"
#include "extract/spanned.h"
#include "extract/output.h"
#include "platform/platform.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup/command_line.h"
#include "startup/header_strings.h"
#include "startup/image_checks.h"
#include "base/messages.h"
#include "ui/unpack.h"
#include "base/signatures.h"

char* CutArguments(char* commandLine) {
  char end = *commandLine == '"' ? '"' : ' ';
  if (!*commandLine) return commandLine;
  char* p = commandLine + 1;
  while (*p && *p != end) ++p;
  return *p ? p + 1 : p;
}

int ApplyVersionRule(uint32_t version) {
  const int major = static_cast<int>(version & 0xFF);
  if ((version & 0x80000000u) && major < 4) return -1;
  return major >= 4;
}

unsigned StartPromptBoxFlags(uint32_t flags) {
  unsigned buttons = BOX_OK;
  if (flags & CFG_PROMPT_BUTTONS) buttons = (flags & CFG_PROMPT_OK_CANCEL) ? BOX_OKCANCEL : BOX_YESNO;
  return buttons | BOX_TASKMODAL;
}

const char* StartPromptCaption(uint32_t flags, const char* captionText) {
  return (flags & CFG_HAS_CAPTION) && captionText && *captionText ? captionText : kBoxCaption;
}

void LoadStubImage() {
  BuildSignatures();
  BuildCrcTable();
  ZipAesStartUp();
  OpenArchive();
  if (StubConfig.imageCrc) CheckImageCrc(StubConfig.archiveStart, StubConfig.imageCrc, StubConfig.marker);
  RunState.spanned = (StubConfig.flags & CFG_SPANNED) != 0;
  RunState.spannedExeNames = (StubConfig.flags & CFG_SPANNED_EXE_NAMES) != 0;
  RunState.currentDisk = 1;
  InflateWindow = static_cast<uint8_t*>(MemAlloc(INFLATE_WINDOW_ALLOC));
  InputCursor.buffer = static_cast<uint8_t*>(MemAlloc(INPUT_BUFFER_ALLOC));
  OutputWindow.buffer = static_cast<uint8_t*>(MemAlloc(IO_BUFFER_ALLOC));
  if (!InflateWindow || !InputCursor.buffer || !OutputWindow.buffer) HeaderCorrupt();
  UnpackMessages();
  if (RunState.spanned) SwitchToDisk(1, 1);
  ReadHeaderStrings();
  // The image and its strings were read from the .exe; the archive beside
  // it is read from here on.
  if (StubConfig.flags & CFG_ARCHIVE_BESIDE) OpenArchiveBeside();
  if (!RunState.spanned && ConfigEndRecordOffset()) CheckEndRecord();
}

// Shows `text` in an error box (or with `flags`) and makes the outcome a
// failure.
static StartupStep Refuse(const char* text, unsigned flags = BOX_ICONERROR) {
  ShowBox(text, kBoxCaption, flags);
  StartupState.Outcome = EXIT_FAILED;
  return STARTUP_ENDED;
}

uint32_t ZoneOfMark(const char* text) {
  // "ZoneId=" at the start of a line, then the digits.
  static const char kKey[] = "ZoneId=";
  for (const char* line = text; *line;) {
    uint32_t i = 0;
    while (kKey[i] && line[i] == kKey[i]) ++i;
    if (!kKey[i]) {
      uint32_t zone = 0;
      for (const char* d = line + i; *d >= '0' && *d <= '9' && zone < ZONE_ID_MAX; ++d) zone = zone * 10 + (*d - '0');
      return zone;
    }
    while (*line && *line != '\n') ++line;
    if (*line) ++line;
  }
  return 0;
}

StartupStep RunStartupSequence(const char* args, uint32_t windowsVersion, int checkEntryPoint) {
  StartupStateRecord& s = StartupState;
  LoadStubImage();
  if (checkEntryPoint && !CheckEntryPoint()) return Refuse(MessageText(MSG_DAMAGED));
  if (HasInfoSwitch(args)) return STARTUP_SHOW_INFO;
  const int newShell = ApplyVersionRule(windowsVersion);
  if (newShell < 0) return Refuse(MessageText(MSG_NEEDS_WIN32), BOX_OK);
  s.NewShell = newShell;
  if (StubConfig.complete == 0) return Refuse(MessageText(MSG_INCOMPLETE));
  const uint32_t flags = StubConfig.flags;
  s.OverwriteWithoutPrompt = (flags & CFG_OVERWRITE) != 0;
  RunState.entryEncrypted = (flags & CFG_PASSWORD) != 0;
  // A self-extractor that came from the internet (zone 3) or from a
  // restricted site (4) passes its Mark-of-the-Web on to what it writes.
  if (!(flags & CFG_NO_ZONE_MARK)) {
    char mark[ZONE_TEXT_SIZE];
    const uint32_t zone = ReadZoneIdentifier(s.SelfPath, mark, sizeof mark) > 0 ? ZoneOfMark(mark) : 0;
    s.ZoneMark = zone >= ZONE_INTERNET ? zone : 0;
  }
  if (s.StartPrompt) {
    const int answer =
        ShowBox(s.StartPrompt, StartPromptCaption(flags, s.CaptionText), StartPromptBoxFlags(flags) | BOX_ANSI_TEXT);
    if (answer == ANSWER_NO || answer == ANSWER_CANCEL) {
      s.Outcome = EXIT_STOPPED;
      return STARTUP_ENDED;
    }
    MemFree(s.StartPrompt);
    s.StartPrompt = nullptr;
  }
  if (flags & CFG_AUTO) s.AutoMode = 1;
  if (ParseCommandLine(args) != COMMAND_LINE_OK) return Refuse(MessageText(MSG_BAD_COMMAND_FOLDER));
  return STARTUP_GO_ON;
}

int AllocateTextBuffers() {
  StartupStateRecord& s = StartupState;
  s.CaptionText = static_cast<char*>(MemAlloc(CAPTION_TEXT_SIZE));
  s.InfoText = static_cast<char*>(MemAlloc(INFO_TEXT_SIZE));
  s.MessageBuffer = static_cast<char*>(MemAlloc(MESSAGE_BUFFER_SIZE));
  return s.CaptionText && s.InfoText && s.MessageBuffer;
}

template <typename T>
static void Release(T*& block) {
  if (block) MemFree(block);
  block = nullptr;
}

static void Close(FileHandle& file) {
  if (file) FileClose(file);
  file = 0;
}

void ReleaseStartupState() {
  Release(InflateWindow);
  Release(InputCursor.buffer);
  Release(OutputWindow.buffer);
  Close(RunState.archive);
  Close(RunState.output);
  StartupStateRecord& s = StartupState;
  Release(s.CaptionText);
  Release(s.InfoText);
  Release(s.MessageBuffer);
  Release(s.StartPrompt);
  Release(MessageStore);
}
