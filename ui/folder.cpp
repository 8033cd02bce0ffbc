// The default unzip folder.
#include "ui/folder.h"

#include "extract/text.h"
#include "platform/platform.h"
#include "base/messages.h"

enum : uint32_t {
  // The Windows folder leaves room for "\TEMP" within the folder field.
  WINDOWS_FOLDER_MAX_UNITS = 249,
};
static_assert(WINDOWS_FOLDER_MAX_UNITS + 5 <= UNZIP_FOLDER_MAX_TEXT, "the TEMP folder fits the field");

bool UsableEnvironmentFolder(const char* name, char* work) {
  return GetEnvironmentText(name, work, UNZIP_FOLDER_MAX_TEXT) != 0;
}

bool WindowsTempFolder(char* work) {
  if (!GetWindowsFolder(work, WINDOWS_FOLDER_MAX_UNITS)) return false;
  AppendBackslash(work);
  TextCopy(work + TextLength(work), MessageText(MSG_TEMP));
  int isFolder = 0;
  if (FindPath(work, &isFolder)) return isFolder != 0;
  return CreateFolder(work) != 0;
}

bool ChooseDefaultFolder(char* dest) {
  char work[FOLDER_WORK_SIZE];
  if (!UsableEnvironmentFolder("TMP", work) && !UsableEnvironmentFolder("TEMP", work) && !WindowsTempFolder(work))
    return false;
  StripTrailingBackslash(work);
  TextCopy(dest, work);
  return true;
}
