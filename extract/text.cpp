// Path text helpers shared by the extraction core, the default folder and
// the dialogs.
#include "extract/text.h"

const char* BaseName(const char* text) {
  const char* base = text;
  if (!*text) return text;
  for (const char* p = text + 1; *p; ++p)
    if (IsSeparator(*p)) base = p + 1;
  return base;
}

void AppendBackslash(char* text) {
  uint32_t n = TextLength(text);
  if (n == 0 || !IsSeparator(text[n - 1])) {
    text[n] = '\\';
    text[n + 1] = 0;
  }
}

void StripTrailingBackslash(char* text) {
  uint32_t n = TextLength(text);
  if (n > 2 && text[n - 1] == '\\' && text[n - 2] != '\\' && text[n - 2] != ':') text[n - 1] = 0;
}
