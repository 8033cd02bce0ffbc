// The main dialog: names the archive, shows and edits the unzip folder,
// holds the overwrite choice, and runs Unzip, Close, Help, About, Browse and
// Run Tarvok.
#pragma once
#include <windows.h>

#include "ui/controls.h"

enum : UINT_PTR { METER_TIMER_ID = 69 };
enum : UINT { METER_TIMER_PERIOD = 500 };
// Archives whose end record lies at or past this offset show the meter at
// once.
enum : DWORD { LARGE_ARCHIVE_OFFSET = 0x80000 };

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
