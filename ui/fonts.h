// The dialog font of far-east systems, which the dialogs set on their texts
// in place of their templates' font.
#pragma once
#include <windows.h>

// On a far-east code page (Thai, Japanese, Chinese, Korean), makes the
// far-east dialog font for the main dialog `dialog` and keeps it in
// StartupState; elsewhere does nothing.
void MakeFarEastFont(HWND dialog);

// True when the dialogs set the far-east dialog font on their texts.
bool FarEastFont();
