#include "ui/archiver.h"

#include <windows.h>

#include "platform/platform.h"
#include "stub/abort.h"
#include "stub/config.h"
#include "stub/globals.h"
#include "stub/resources/messages.h"

enum {
  REGISTERED_COMMAND_SIZE = 261,  // a value of up to 260 characters
  // The registered value, a blank, and the quoted path with its NUL.
  COMMAND_SIZE = REGISTERED_COMMAND_SIZE + 1 + SELF_PATH_SIZE + 2,
};

static int NotFound() {
  ShowBox(MessageText(MSG_ARCHIVER_MISSING), kBoxCaption, BOX_OK);
  return 0;
}

int RunArchiver() {
  if (GetKeyState(VK_SHIFT) < 0) return NotFound();

  char command[COMMAND_SIZE];
  LONG size = REGISTERED_COMMAND_SIZE;
  if (RegQueryValueA(HKEY_CLASSES_ROOT, "tarvok\\shell\\open\\command", command, &size) !=
      ERROR_SUCCESS)
    return NotFound();
  command[REGISTERED_COMMAND_SIZE - 1] = 0;

  // Keep the program part up to and including its first blank and give it
  // the self-extractor, quoted. A value without a blank is taken whole and
  // the file follows after a blank of our own, so the file is never lost.
  char* end = command;
  while (*end && *end != ' ') ++end;
  if (!*end) *end = ' ';
  ++end;
  wsprintfA(end, "\"%s\"", StartupState.SelfPath);

  // On a diskette set with .ZIP names the archiver gets the .zip file of
  // the same name instead of the .EXE.
  if ((StubConfig.flags & CFG_SPANNED) && !(StubConfig.flags & CFG_SPANNED_EXE_NAMES)) {
    char* quote = end + lstrlenA(end) - 1;
    if (quote - end > 3) {
      quote[-3] = 'z';
      quote[-2] = 'i';
      quote[-1] = 'p';
    }
  }
  return WinExec(command, SW_SHOWNORMAL) > 31;
}
