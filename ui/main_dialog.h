// The main dialog: names the archive, shows and edits the unzip folder,
// holds the overwrite choice, and runs Unzip, Close, Help, About, Browse and
// Run Tarvok.
#pragma once
#include <windows.h>

enum : int {
  CTL_INTRO = 101,
  CTL_OVERWRITE = 102,
  CTL_EMPTY_LINE = 103,
  CTL_HELP = 104,
  CTL_FOLDER_LABEL = 105,
  CTL_FOLDER = 106,
  CTL_STATUS = 109,
  CTL_HIDDEN_CHECK = 111,
  CTL_ABOUT = 112,
  CTL_RUN_ARCHIVER = 113,
  CTL_BROWSE = 115,
  CTL_METER = 201,
};

enum : UINT_PTR { METER_TIMER_ID = 69 };
enum : UINT { METER_TIMER_PERIOD = 500 };
// Archives whose end record lies at or past this offset show the meter at
// once.
enum : DWORD { LARGE_ARCHIVE_OFFSET = 0x80000 };

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
