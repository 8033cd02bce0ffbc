// What the two dialogs (the main dialog and the password prompt) share in
// how they look: the dialog font of far-east systems, which they set on
// their texts in place of their templates' font, and their place in the
// middle of the screen.
#pragma once
#include <windows.h>

// On a far-east code page (Thai, Japanese, Chinese, Korean), makes the
// far-east dialog font for the main dialog `dialog`, at `dpi` dots per inch
// or, with 0, at the dialog's; elsewhere does nothing.
void MakeFarEastFont(HWND dialog, int dpi = 0);
// A dialog on a monitor of another DPI (per-monitor v2): handles
// WM_DPICHANGED (the far-east font made anew) and the message that it
// posts to itself to set that font once the system has scaled the dialog.
// Returns true for these two messages; the dialog procedure then returns
// FALSE, so that the system goes on to scale the dialog.
enum : UINT { WM_FOLLOW_DPI = WM_APP + 1 };
bool FollowDpiChange(HWND dialog, UINT message, WPARAM wParam);
// Sets the far-east dialog font on `window` (a dialog or a control), when
// there is one; does nothing otherwise, or for a null window.
void SetFarEastFont(HWND window);
// Moves `window` to the middle of the screen, keeping its size.
void CentreOnScreen(HWND window);
