// Process-wide settings made at start-up and read across the subsystems:
// the start-up globals, one record (its fields carry their names as start-up
// globals, in CamelCase). What only the dialogs use lives in ui/.
#pragma once
#include <stdint.h>

#include "platform/platform.h"
#include "base/config.h"
#include "base/exit_code.h"

enum : uint32_t {
  // The program's own path in UTF-8 (a longer one cannot be opened).
  SELF_PATH_SIZE = 1024,
  // Any formatted text, and the read-error suffix after one.
  MESSAGE_BUFFER_SIZE = FORMAT_TEXT_SIZE + 16,
  // The unzip folder in UTF-8: at most UNZIP_FOLDER_MAX_TEXT UTF-16 units.
  UNZIP_FOLDER_TEXT_SIZE = UTF8_UNIT_BYTES * UNZIP_FOLDER_MAX_TEXT + 1,
  // Header string 2 in UTF-8: at most RUN_COMMAND_MAX_TEXT ANSI characters.
  RUN_COMMAND_TEXT_SIZE = UTF8_UNIT_BYTES * RUN_COMMAND_MAX_TEXT + 1,
};

struct StartupStateRecord {
  char SelfPath[SELF_PATH_SIZE];             // the program's own file: also the archive
  char UnzipFolder[UNZIP_FOLDER_TEXT_SIZE];  // header string 1, then the command line
  char RunCommand[RUN_COMMAND_TEXT_SIZE];    // header string 2 with CFG_RUN, else empty
  char* CaptionText;                         // 65 bytes
  char* InfoText;                            // 512 bytes
  char* StartPrompt;                         // 514-byte block, or null
  char* MessageBuffer;                       // MESSAGE_BUFFER_SIZE bytes, shared formatting buffer
  int NewShell;                              // 1: the Browse button is offered
  int AutoMode;
  // 1: no window and no box; what a box would say goes to the parent's
  // console and to LogPath (CFG_SILENT, -silent; -noauto clears it).
  int SilentMode;
  char LogPath[UNZIP_FOLDER_TEXT_SIZE];  // -log FILE, or empty
  // The zone (3 internet, 4 restricted) that the self-extractor's own
  // Mark-of-the-Web names, which every file written gets too; 0: none.
  uint32_t ZoneMark;
  int OverwriteWithoutPrompt;
  // What the process ends with once the main dialog has closed: the last
  // Unzip's outcome; EXIT_STOPPED until Unzip is pressed.
  ExitCode Outcome;
  int TempFolderMade;  // 1: UnzipFolder is ours to remove (CFG_TEMP)
};
extern StartupStateRecord StartupState;
