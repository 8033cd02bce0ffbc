#include "ui/archiver.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"

enum {
  REGISTERED_COMMAND_UNITS = 261,  // a value of up to 260 characters
  // The registered value, a blank, and the quoted path with its NUL (a
  // UTF-8 path has no more UTF-16 units than bytes).
  COMMAND_UNITS = REGISTERED_COMMAND_UNITS + 1 + SELF_PATH_SIZE + 2,
};

static int NotFound() {
  ShowBox(MessageText(MSG_ARCHIVER_MISSING), kBoxCaption, BOX_OK);
  return 0;
}

int RunArchiver() {
  if (GetKeyState(VK_SHIFT) < 0) return NotFound();

  static WCHAR command[COMMAND_UNITS];
  LONG size = sizeof(WCHAR) * REGISTERED_COMMAND_UNITS;  // in bytes
  // HKCR is HKCU's classes over HKLM's, also for an elevated process: one
  // that every process of the user could point at any program. Elevated,
  // the machine's classes alone count.
  static const WCHAR kMachineKey[] = L"Software\\Classes\\tarvok\\shell\\open\\command";
  enum { CLASSES_PREFIX_UNITS = 17 };  // "Software\Classes\"
  const bool elevated = ProcessIsElevated() != 0;
  if (RegQueryValueW(elevated ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT,
                     elevated ? kMachineKey : kMachineKey + CLASSES_PREFIX_UNITS, command, &size) != ERROR_SUCCESS)
    return NotFound();
  command[REGISTERED_COMMAND_UNITS - 1] = 0;

  // Keep the program part up to and including its first blank and give it
  // the self-extractor, quoted. A value without a blank is taken whole and
  // the file follows after a blank of our own, so the file is never lost.
  WCHAR* end = command;
  while (*end && *end != ' ') ++end;
  if (!*end) *end = ' ';
  ++end;
  *end = '"';
  WCHAR* quote = WideFromText(StartupState.SelfPath, end + 1, SELF_PATH_SIZE);
  while (*quote) ++quote;
  quote[0] = '"';
  quote[1] = 0;

  // On a diskette set with .ZIP names the archiver gets the .zip file of
  // the same name instead of the .EXE.
  if ((StubConfig.flags & CFG_SPANNED) && !(StubConfig.flags & CFG_SPANNED_EXE_NAMES)) {
    if (quote - end > 3) {
      quote[-3] = 'z';
      quote[-2] = 'i';
      quote[-1] = 'p';
    }
  }
  // Started as WinExec would start it, shown normally. The two handles
  // that come back are left to this process, which ends with the dialog.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION started;
  return CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started);
}
