// The default unzip folder.
#pragma once
#include <stdint.h>

#include "base/globals.h"

// Work areas for candidate folders, in UTF-8.
enum : uint32_t { FOLDER_WORK_SIZE = UNZIP_FOLDER_TEXT_SIZE };

// Fills `dest` (UnzipFolder) with TMP, else TEMP, else the TEMP folder
// inside the Windows folder (created if missing) and returns true; false
// leaves `dest` untouched.
bool ChooseDefaultFolder(char* dest);
// True when the variable holds a usable folder, which is then in `work`
// (FOLDER_WORK_SIZE bytes, UTF-8): one of 1 to 260 characters with a UTF-8
// form.
bool UsableEnvironmentFolder(const char* name, char* work);
// True when the TEMP folder inside the Windows folder (of at most 249
// characters) exists as a folder or could be created; it is then in `work`.
bool WindowsTempFolder(char* work);
