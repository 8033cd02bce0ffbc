// The password prompt shown before a run of an archive that needs one.
#pragma once
#include <windows.h>

#include "ui/controls.h"

enum : int {
  PASSWORD_MAX = 254,  // characters taken from the field
};

// True when the run may go on: no password needed, or OK pressed with a
// password stored. False on Cancel or when the prompt cannot be shown.
bool AskPassword(HWND owner);

// Wipes and frees the stored password, if any (at each new OK and at
// shutdown).
void ReleasePassword();
