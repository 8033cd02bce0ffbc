// Installer mode: how the program named by header string 2 is started once
// the archive has been unzipped (CFG_RUN).
#pragma once
#include <stdint.h>

#include "platform/platform.h"
#include "base/config.h"

enum : uint32_t {
  // The unzip folder's full path, the system folder: MAX_PATH - 1 UTF-16
  // units, in UTF-8.
  RUN_FOLDER_SIZE = UTF8_UNIT_BYTES * 260 + 1,
  // The application and the command line: FormatText writes no more.
  RUN_COMMAND_LINE_SIZE = FORMAT_TEXT_SIZE,
};

// Builds the application to start and its command line from `runCommand`
// (PROGRAM, quoted when it holds a blank, then ARGUMENTS after blanks),
// which it cuts after PROGRAM, the full path of the unzip folder and the
// system folder (each shorter than RUN_FOLDER_SIZE), all in UTF-8. By the last letter of PROGRAM,
// which the builder allows to end only in .exe, .bat, .cmd or .msi:
//   .bat, .cmd  SYSTEM\cmd.exe      "SYSTEM\cmd.exe" /d /c ""FOLDER\PROGRAM" ARGUMENTS"
//   .msi        SYSTEM\msiexec.exe  "SYSTEM\msiexec.exe" /i "FOLDER\PROGRAM" ARGUMENTS
//   .exe        FOLDER\PROGRAM      "FOLDER\PROGRAM" ARGUMENTS
// `application` and `commandLine` hold RUN_COMMAND_LINE_SIZE bytes. Returns
// 0, building nothing, when PROGRAM could reach outside the folder (the
// rules of entry names: absolute, a drive, a ".." component, a device) or
// when the command line would not fit RUN_COMMAND_LINE_SIZE (a cut one
// would run something else); 1 when built.
int BuildRunCommand(char* runCommand, const char* folder, const char* systemFolder, char* application,
                    char* commandLine);

// The box when the program of header string 2 was not written by this run
// (%s: PROGRAM): it is never started then.
extern const char kProgramNotUnzippedText[];
