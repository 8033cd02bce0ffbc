// Installer mode: how the program named by header string 2 is started once
// the archive has been unzipped (CFG_RUN).
#pragma once
#include <stdint.h>

#include "stub/config.h"

enum : uint32_t {
  RUN_FOLDER_SIZE = 261,         // the unzip folder's full path, the system folder
  // FormatText writes at most 1024 bytes and a NUL.
  RUN_COMMAND_LINE_SIZE = 1025,
};
// The longest command line: the launcher's quoted path and switch, the
// quoted script path, the blank and the arguments, and the closing quote.
static_assert(2 + (RUN_FOLDER_SIZE - 1) + 12 + 6 + (RUN_FOLDER_SIZE - 1) + 1 + RUN_COMMAND_MAX_TEXT + 3 + 1 <=
                  RUN_COMMAND_LINE_SIZE,
              "the command line is never cut");

// Builds the application to start and its command line from `runCommand`
// (PROGRAM, quoted when it holds a blank, then ARGUMENTS after blanks),
// which it cuts after PROGRAM, the full path of the unzip folder and the
// system folder (each at most 260 bytes). By the last letter of PROGRAM,
// which the builder allows to end only in .exe, .bat, .cmd or .msi:
//   .bat, .cmd  SYSTEM\cmd.exe      "SYSTEM\cmd.exe" /c ""FOLDER\PROGRAM" ARGUMENTS"
//   .msi        SYSTEM\msiexec.exe  "SYSTEM\msiexec.exe" /i "FOLDER\PROGRAM" ARGUMENTS
//   .exe        FOLDER\PROGRAM      "FOLDER\PROGRAM" ARGUMENTS
// `application` and `commandLine` hold RUN_COMMAND_LINE_SIZE bytes. Returns
// 0, building nothing, when PROGRAM could reach outside the folder (the
// rules of entry names: absolute, a drive, a ".." component, a device); 1
// when built.
int BuildRunCommand(char* runCommand, const char* folder, const char* systemFolder, char* application,
                    char* commandLine);
