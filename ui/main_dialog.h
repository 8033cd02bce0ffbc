// The main dialog: names the archive, shows and edits the unzip folder,
// holds the overwrite choice, and runs Unzip, Close, Help, About, Browse and
// Run Tarvok.
#pragma once
#include <windows.h>

#include "base/exit_code.h"
#include "ui/controls.h"

enum : UINT_PTR { METER_TIMER_ID = 69 };
enum : UINT { METER_TIMER_PERIOD = 500 };
// Archives whose end record lies at or past this offset show the meter at
// once.
enum : DWORD { LARGE_ARCHIVE_OFFSET = 0x80000 };

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// A run with no dialog at all (silent mode): takes the folder that the
// dialog would propose and unzips into it as Unzip would (with the
// overwrite setting, no password unless one is stored). Returns the run's
// exit code; a missing folder is reported (as "No folder specified.") and
// fails.
ExitCode UnzipWithoutDialog();
