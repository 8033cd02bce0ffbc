#include "stub/installer.h"

#include "extract/paths.h"
#include "extract/text.h"
#include "platform/platform.h"

int BuildRunCommand(char* runCommand, const char* folder, const char* systemFolder, char* application,
                    char* commandLine) {
  char* program = runCommand;
  char stop = ' ';
  if (*program == '"') {
    ++program;
    stop = '"';
  }
  char* end = program;
  while (*end && *end != stop) ++end;
  char* arguments = end;
  if (*end) {
    *end = 0;
    do ++arguments;
    while (*arguments == ' ');
  }
  // An empty name is unsafe too, so the program has a last letter below.
  if (IsUnsafeEntryName(program)) return 0;

  // The longest line, msiexec's, adds 22 bytes to the four texts: the
  // launcher's name with its backslash, the switch, quotes and blanks.
  enum : uint32_t { RUN_COMMAND_EXTRA = 22 };
  if (TextLength(folder) + TextLength(systemFolder) + TextLength(program) + TextLength(arguments) +
          RUN_COMMAND_EXTRA >=
      RUN_COMMAND_LINE_SIZE)  // the NUL too
    return 0;

  const char* launcher = nullptr;
  const char* format = "\"%s\" /c \"\"%s\\%s\" %s\"";
  switch (end[-1] | 0x20) {
    case 't':  // .bat
    case 'd':  // .cmd
      launcher = "cmd.exe";
      break;
    case 'i':  // .msi
      launcher = "msiexec.exe";
      format = "\"%s\" /i \"%s\\%s\" %s";
      break;
  }
  if (launcher) {
    FormatText(application, "%s\\%s", systemFolder, launcher);
    FormatText(commandLine, format, application, folder, program, arguments);
  } else {
    FormatText(application, "%s\\%s", folder, program);
    FormatText(commandLine, "\"%s\" %s", application, arguments);
  }
  return 1;
}
