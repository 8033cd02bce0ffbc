#include "stub/command_line.h"

#include "stub/config.h"
#include "stub/globals.h"
#include "stub/resources/messages.h"

int HasInfoSwitch(const char* args) {
  static const char kInfo[] = "-info";
  for (; *args; ++args) {
    int i = 0;
    while (kInfo[i] && args[i] == kInfo[i]) ++i;
    if (!kInfo[i]) return 1;
  }
  return 0;
}

// 1 when text begins with the NUL-ended word.
static int StartsWith(const char* text, const char* word) {
  while (*word)
    if (*text++ != *word++) return 0;
  return 1;
}

void ParseCommandLine(char* args) {
  char* p = args;
  while (*p && *p != '-' && *p != '/') ++p;
  if (!*p) return;
  char* word = ++p;
  const char* autoWord = MessageText(MSG_AUTO);
  int shortest = 0;
  while (autoWord[shortest]) ++shortest;
  for (int i = 0; i < shortest; ++i)
    if (!word[i]) return;
  // Upper-case up to the first blank by clearing bit 5 of every byte, as
  // the comparison expects (other bytes change as well).
  for (p = word; *p && *p != ' '; ++p) *p = static_cast<char>(*p & 0xDF);
  StartupStateRecord& s = StartupState;
  if (StartsWith(word, MessageText(MSG_NOAUTO))) {
    s.AutoMode = 0;
    return;
  }
  if (!StartsWith(word, autoWord)) return;
  s.AutoMode = 1;
  p = word + shortest;
  while (*p == ' ') ++p;
  if (!*p) return;
  int quoted = *p == '"';
  if (quoted) ++p;
  // Whole characters up to UNZIP_FOLDER_MAX_TEXT UTF-16 units: a byte that
  // is no continuation byte starts one unit, a lead byte of four two. With
  // at most three bytes for each unit the folder fits its buffer.
  uint32_t n = 0, units = 0;
  while (p[n] && !(quoted && p[n] == '"')) {
    const uint8_t c = static_cast<uint8_t>(p[n]);
    units += (c & 0xC0) != 0x80;
    units += c >= 0xF0;
    if (units > UNZIP_FOLDER_MAX_TEXT) break;
    s.UnzipFolder[n] = p[n];
    ++n;
  }
  s.UnzipFolder[n] = 0;
}
