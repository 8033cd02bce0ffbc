// The default unzip folder and the small rules for folder names.
#include "ui/folder.h"

#include "extract/text.h"
#include "platform/platform.h"
#include "stub/resources/messages.h"

bool HasUnsupportedCharacters(const char* text) {
  if (!text) return false;
  while (*text) {
    const char* next = NextCharacter(text);
    if (next <= text) break;  // a seam that does not move ends the walk
    if (next - text >= 2 && (text[0] == '/' || text[0] == '\\' || text[1] == '/' || text[1] == '\\'))
      return true;
    text = next;
  }
  return false;
}

bool UsableEnvironmentFolder(const char* name, char* work) {
  // A value of more than 260 characters is not copied: the call returns
  // the size needed instead, and the buffer is not read.
  uint32_t n = GetEnvironmentText(name, work, 261);
  return n != 0 && n < 261 && work[0] && !HasUnsupportedCharacters(work);
}

bool WindowsTempFolder(char* work) {
  uint32_t n = GetWindowsFolder(work, 250);
  if (n == 0 || n >= 250) return false;
  AppendBackslash(work);  // at most 250 bytes now, and "TEMP" fits after
  TextCopy(work + TextLength(work), MessageText(MSG_TEMP));
  int isFolder = 0;
  if (FindPath(work, &isFolder)) {
    if (!isFolder) return false;
  } else if (!CreateFolder(work)) {
    return false;
  }
  return !HasUnsupportedCharacters(work);
}

bool ChooseDefaultFolder(char* dest) {
  char work[FOLDER_WORK_SIZE];
  if (!UsableEnvironmentFolder("TMP", work) && !UsableEnvironmentFolder("TEMP", work) &&
      !WindowsTempFolder(work))
    return false;
  StripTrailingBackslash(work);
  TextCopy(dest, work);
  return true;
}
