// What the two dialogs (the main dialog and the password prompt) share in
// how they look: the dialog font of far-east systems, which they set on
// their texts in place of their templates' font, and their place in the
// middle of the screen.
#pragma once
#include <windows.h>

// On a far-east code page (Thai, Japanese, Chinese, Korean), makes the
// far-east dialog font for the main dialog `dialog`, at its dots per inch;
// elsewhere does nothing.
void MakeFarEastFont(HWND dialog);
// Sets the far-east dialog font on `window` (a dialog or a control), when
// there is one; does nothing otherwise, or for a null window.
void SetFarEastFont(HWND window);
// Moves `window` to the middle of the screen, keeping its size.
void CentreOnScreen(HWND window);
