#include "startup/run_command.h"

#include "extract/paths.h"
#include "extract/text.h"
#include "platform/platform.h"

const char kProgramNotUnzippedText[] = "Program %s is not the file this self-extractor unzipped; it is not run.";

int BuildRunCommand(char* runCommand, const char* folder, const char* systemFolder, char* application,
                    char* commandLine) {
  uint32_t length;
  char* program = const_cast<char*>(RunProgramName(runCommand, &length));
  char* end = program + length;
  char* arguments = end;
  if (*end) {
    *end = 0;
    do ++arguments;
    while (*arguments == ' ');
  }
  // An empty name is unsafe too, so the program has a last letter below.
  if (IsUnsafeEntryName(program)) return 0;

  // What a line adds to the four texts (the launcher's name with its
  // backslash, the switches, quotes and blanks): 23 bytes for cmd's with
  // /d, 22 for msiexec's; a program's own line adds less.
  enum : uint32_t { SCRIPT_LINE_EXTRA = 23, OTHER_LINE_EXTRA = 22 };
  uint32_t extra = OTHER_LINE_EXTRA;
  const char* launcher = nullptr;
  // /d: cmd.exe runs no AutoRun command, which HKCU (writable by every
  // process of the user) could name for an elevated self-extractor.
  const char* format = "\"%s\" /d /c \"\"%s\\%s\" %s\"";
  switch (end[-1] | 0x20) {
    case 't':  // .bat
    case 'd':  // .cmd
      launcher = "cmd.exe";
      extra = SCRIPT_LINE_EXTRA;
      break;
    case 'i':  // .msi
      launcher = "msiexec.exe";
      format = "\"%s\" /i \"%s\\%s\" %s";
      break;
  }
  if (TextLength(folder) + TextLength(systemFolder) + TextLength(program) + TextLength(arguments) + extra >=
      RUN_COMMAND_LINE_SIZE)  // the NUL too
    return 0;

  if (launcher) {
    FormatText(application, "%s\\%s", systemFolder, launcher);
    FormatText(commandLine, format, application, folder, program, arguments);
  } else {
    FormatText(application, "%s\\%s", folder, program);
    FormatText(commandLine, "\"%s\" %s", application, arguments);
  }
  return 1;
}
