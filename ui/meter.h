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

// Select mode creates the meter font, selects it and returns the previous
// font (null when the font cannot be made); restore mode selects `font`
// back and deletes the meter font.
enum MeterFontMode { METER_FONT_SELECT, METER_FONT_RESTORE };
HFONT SelectMeterFont(HDC dc, HFONT font, MeterFontMode mode);
