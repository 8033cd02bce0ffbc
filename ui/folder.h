// The default unzip folder and the folder-name rules.
#pragma once
#include <stdint.h>

// Work areas for candidate folders.
enum : uint32_t { FOLDER_WORK_SIZE = 264 };

// Fills `dest` (UnzipFolder, 264 bytes) with TMP, else TEMP, else the TEMP
// folder inside the Windows folder (created if missing) and returns true;
// false leaves `dest` untouched.
bool ChooseDefaultFolder(char* dest);
// True when a character of two or more bytes has "/" or "\" as its first
// or second byte; false for null or empty text.
bool HasUnsupportedCharacters(const char* text);
// True when the variable holds a usable folder, which is then in `work`
// (FOLDER_WORK_SIZE bytes). A value too long for 260 characters is not.
bool UsableEnvironmentFolder(const char* name, char* work);
// True when the TEMP folder inside the Windows folder exists as a folder or
// could be created and its name is acceptable; it is then in `work`.
bool WindowsTempFolder(char* work);
