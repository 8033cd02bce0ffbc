// The progress meter: a child window class "Meter" that keeps a range and a
// position in its window words and paints a two-coloured bar with the name
// of the entry being unzipped drawn across it.
#pragma once
#include <windows.h>

enum : UINT {
  METER_SETRANGE = WM_USER,
  METER_GETRANGE = WM_USER + 1,
  METER_SETPOS = WM_USER + 2,
  METER_GETPOS = WM_USER + 3,
};

void RegisterMeterClass(HINSTANCE instance);
