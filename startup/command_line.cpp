#include "startup/command_line.h"

#include "extract/text.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"

int HasInfoSwitch(const char* args) {
  static const char kInfo[] = "-info";
  for (; *args; ++args) {
    int i = 0;
    while (kInfo[i] && args[i] == kInfo[i]) ++i;
    if (!kInfo[i]) return 1;
  }
  return 0;
}

// 1 when text begins with the upper-case ASCII word, ASCII letters of the
// text compared without regard to case. Only bytes 'a' to 'z' are folded:
// no other byte can match a letter of the word.
static int StartsWithWord(const char* text, const char* word) {
  for (; *word; ++text, ++word) {
    char c = *text;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (c != *word) return 0;
  }
  return 1;
}

// The words that are the program's own rather than the message table's.
static const char kSilentWord[] = "SILENT";
static const char kLogWord[] = "LOG";

// The first switch word at or after `p`: past the first minus sign or
// slash, or null when there is none.
static const char* SwitchAt(const char* p) {
  while (*p && *p != '-' && *p != '/') ++p;
  return *p ? p + 1 : nullptr;
}

static const char* SkipBlanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

// A folder or file name that starts at `p` (past blanks): in quotes up to
// the closing one (or the end), else up to the end of the text less the
// blanks that end it (a console puts one before a redirection, and no
// Windows name ends in a blank), or with `toBlank` up to the next blank. Measured before anything is copied: a
// byte that is no continuation byte starts one UTF-16 unit, a lead byte of
// four two; and whatever the bytes are (the text need not be valid UTF-8),
// the copy stays within the UNZIP_FOLDER_TEXT_SIZE bytes of `dest`.
// Returns where the name ends (past a closing quote), or null when it is
// too long (`dest` is not touched then).
static const char* TakeName(const char* p, bool toBlank, char* dest) {
  const bool quoted = *p == '"';
  if (quoted) ++p;
  uint32_t n = 0;
  while (p[n] && !(quoted ? p[n] == '"' : toBlank && p[n] == ' ')) ++n;
  const char* end = p + n + (quoted && p[n] == '"');
  if (!quoted)
    while (n && p[n - 1] == ' ') --n;
  if (n + 1 > UNZIP_FOLDER_TEXT_SIZE) return nullptr;
  uint32_t units = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(p[i]);
    units += (c & 0xC0) != 0x80;
    units += c >= 0xF0;
  }
  if (units > UNZIP_FOLDER_MAX_TEXT) return nullptr;
  for (uint32_t i = 0; i < n; ++i) dest[i] = p[i];
  dest[n] = 0;
  return end;
}

// A LOG switch whose word starts at `word`: takes its file into LogPath and
// returns the first switch word after it (null: none); returns `word` when
// it is no LOG switch. *tooLong is set when the file does not fit.
static const char* TakeLogSwitch(const char* word, bool* tooLong) {
  if (!StartsWithWord(word, kLogWord)) return word;
  const char* end = TakeName(SkipBlanks(word + sizeof kLogWord - 1), true, StartupState.LogPath);
  if (!end) {
    *tooLong = true;
    return nullptr;
  }
  return SwitchAt(end);
}

CommandLineResult ScanSilentSwitches(const char* args) {
  bool tooLong = false;
  const char* word = SwitchAt(args);
  if (word) word = TakeLogSwitch(word, &tooLong);
  if (word && StartsWithWord(word, kSilentWord)) {
    StartupState.SilentMode = 1;
    StartupState.AutoMode = 1;
    const char* after = SkipBlanks(word + sizeof kSilentWord - 1);
    if ((*after == '-' || *after == '/') && after[1]) TakeLogSwitch(after + 1, &tooLong);
  }
  return tooLong ? COMMAND_LINE_FOLDER_TOO_LONG : COMMAND_LINE_OK;
}

CommandLineResult ParseCommandLine(const char* args) {
  // A LOG switch first is ScanSilentSwitches' (its file is taken again
  // here, the same).
  bool tooLong = false;
  const char* word = SwitchAt(args);
  if (word) word = TakeLogSwitch(word, &tooLong);
  if (tooLong) return COMMAND_LINE_FOLDER_TOO_LONG;
  if (!word) return COMMAND_LINE_OK;
  StartupStateRecord& s = StartupState;
  // NOAUTO first: AUTO is no prefix of it, and a text shorter than a word
  // matches neither (the comparison stops at its NUL).
  if (StartsWithWord(word, MessageText(MSG_NOAUTO))) {
    s.AutoMode = 0;
    s.SilentMode = 0;
    return COMMAND_LINE_OK;
  }
  const char* p;
  if (StartsWithWord(word, kSilentWord)) {
    s.SilentMode = 1;
    p = SkipBlanks(word + sizeof kSilentWord - 1);
    // A LOG switch right after SILENT, then the folder.
    if ((*p == '-' || *p == '/') && StartsWithWord(p + 1, kLogWord)) {
      p = TakeName(SkipBlanks(p + sizeof kLogWord), true, s.LogPath);
      if (!p) return COMMAND_LINE_FOLDER_TOO_LONG;
    }
  } else {
    const char* autoWord = MessageText(MSG_AUTO);
    if (!StartsWithWord(word, autoWord)) return COMMAND_LINE_OK;
    p = word + TextLength(autoWord);
  }
  s.AutoMode = 1;
  p = SkipBlanks(p);
  if (!*p) return COMMAND_LINE_OK;
  return TakeName(p, false, s.UnzipFolder) ? COMMAND_LINE_OK : COMMAND_LINE_FOLDER_TOO_LONG;
}
