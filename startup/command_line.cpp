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

CommandLineResult ParseCommandLine(const char* args) {
  const char* p = args;
  while (*p && *p != '-' && *p != '/') ++p;
  if (!*p) return COMMAND_LINE_OK;
  const char* word = ++p;
  StartupStateRecord& s = StartupState;
  // NOAUTO first: AUTO is no prefix of it, and a text shorter than a word
  // matches neither (the comparison stops at its NUL).
  if (StartsWithWord(word, MessageText(MSG_NOAUTO))) {
    s.AutoMode = 0;
    return COMMAND_LINE_OK;
  }
  const char* autoWord = MessageText(MSG_AUTO);
  if (!StartsWithWord(word, autoWord)) return COMMAND_LINE_OK;
  s.AutoMode = 1;
  p = word + TextLength(autoWord);
  while (*p == ' ') ++p;
  if (!*p) return COMMAND_LINE_OK;
  const bool quoted = *p == '"';
  if (quoted) ++p;
  // Measured before anything is copied. A byte that is no continuation
  // byte starts one UTF-16 unit, a lead byte of four two; and whatever the
  // bytes are (the text need not be valid UTF-8), the copy stays within
  // UnzipFolder's bytes.
  uint32_t n = 0, units = 0;
  for (; p[n] && !(quoted && p[n] == '"'); ++n) {
    const uint8_t c = static_cast<uint8_t>(p[n]);
    units += (c & 0xC0) != 0x80;
    units += c >= 0xF0;
    if (units > UNZIP_FOLDER_MAX_TEXT || n + 1 >= sizeof s.UnzipFolder) return COMMAND_LINE_FOLDER_TOO_LONG;
  }
  for (uint32_t i = 0; i < n; ++i) s.UnzipFolder[i] = p[i];
  s.UnzipFolder[n] = 0;
  return COMMAND_LINE_OK;
}
