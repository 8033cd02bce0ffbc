#include "ui/dialog_look.h"

namespace {

// Made by the main dialog at its dots per inch, and again whenever a
// dialog moves to a monitor of another.
struct DialogLookRecord {
  HFONT farEastFont;  // null: the templates' font
  HFONT retiredFont;  // the one before, until the dialogs have let it go
};
DialogLookRecord DialogLook;

}  // namespace

enum : int {
  BASE_DPI = 96,              // the dots per inch that the size below is given at
  FAR_EAST_FONT_PIXELS = 14,  // cell height
};

// The dots per inch of the window's monitor. With the per-monitor manifest
// the system scales a dialog and its template's font to its monitor, but
// not a font made at a fixed size in pixels: that one is scaled here.
// GetDpiForWindow (Windows 10, 1607 and later) is looked up at run time
// because older systems lack it; without it, the screen's.
static int WindowDpi(HWND window) {
  typedef UINT(WINAPI * DpiForWindowFn)(HWND);
  DpiForWindowFn dpiForWindow = reinterpret_cast<DpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32"), "GetDpiForWindow")));
  int dpi = dpiForWindow ? static_cast<int>(dpiForWindow(window)) : 0;
  if (dpi) return dpi;
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  dpi = GetDeviceCaps(screen, LOGPIXELSY);
  DeleteDC(screen);
  return dpi;
}

void MakeFarEastFont(HWND dialog, int dpi) {
  switch (GetACP()) {
    case 874:
    case 932:
    case 936:
    case 949:
    case 950: break;
    default: return;
  }
  LOGFONTA font = {};
  font.lfHeight = FAR_EAST_FONT_PIXELS * (dpi ? dpi : WindowDpi(dialog)) / BASE_DPI;
  font.lfCharSet = SHIFTJIS_CHARSET;
  font.lfClipPrecision = CLIP_STROKE_PRECIS | CLIP_LH_ANGLES;
  font.lfQuality = PROOF_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH;
  __builtin_memcpy(font.lfFaceName, "Helv", 4);  // one store; the rest is zero
  if (DialogLook.retiredFont) DeleteObject(DialogLook.retiredFont);
  DialogLook.retiredFont = DialogLook.farEastFont;
  DialogLook.farEastFont = CreateFontIndirectA(&font);
}

bool FollowDpiChange(HWND dialog, UINT message, WPARAM wParam) {
  if (message == WM_DPICHANGED) {
    // The system scales the dialog, its controls and its template's font
    // (per-monitor v2) once this returns; the far-east font is ours to
    // make anew, and goes onto the texts after the system is done.
    MakeFarEastFont(dialog, LOWORD(wParam));
    PostMessageA(dialog, WM_FOLLOW_DPI, 0, 0);
    return true;
  }
  if (message != WM_FOLLOW_DPI) return false;
  SetFarEastFont(dialog);
  return true;
}

void SetFarEastFont(HWND window) {
  if (window && DialogLook.farEastFont)
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(DialogLook.farEastFont), TRUE);
}

void CentreOnScreen(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
  SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}
