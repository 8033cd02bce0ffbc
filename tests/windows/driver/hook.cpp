// Hook library of the test driver. The driver installs `DriverHookProc` as a
// WH_CALLWNDPROC hook on a thread of the program under test, so this code
// runs inside that program. Icon and font handles are private to their
// process, so only code there can tell which standard icon a static control
// shows or how tall a control's font is: on a query message it finds out
// and leaves the answer in a window property that the driver can read.
#include <windows.h>

extern "C" __declspec(dllexport) LRESULT CALLBACK DriverHookProc(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION) {
    const CWPSTRUCT* msg = reinterpret_cast<const CWPSTRUCT*>(lp);
    static UINT query = RegisterWindowMessageW(L"TarvokDriverIconQuery");
    if (msg->message == query) {
      HICON icon = reinterpret_cast<HICON>(SendMessageW(msg->hwnd, STM_GETICON, 0, 0));
      // 1 none, 2 error, 3 question, 4 exclamation, 5 information, 6 other
      ULONG_PTR kind = icon ? 6 : 1;
      // IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK
      static const WORD ids[] = {32513, 32514, 32515, 32516};
      for (int i = 0; i < 4 && icon; ++i)
        if (icon == LoadIconW(nullptr, MAKEINTRESOURCEW(ids[i]))) kind = 2 + i;
      SetPropW(msg->hwnd, L"TarvokDriverIcon", reinterpret_cast<HANDLE>(kind));
    }
    static UINT fontQuery = RegisterWindowMessageW(L"TarvokDriverFontQuery");
    if (msg->message == fontQuery) {
      // The lfHeight of the control's font (0: it has none of its own, and
      // draws in the system font), as 16 bits with bit 16 set, so that an
      // answer is never null.
      HFONT font = reinterpret_cast<HFONT>(SendMessageW(msg->hwnd, WM_GETFONT, 0, 0));
      LOGFONTW lf = {};
      if (font) GetObjectW(font, sizeof lf, &lf);
      ULONG_PTR answer = 0x10000 | static_cast<WORD>(lf.lfHeight);
      SetPropW(msg->hwnd, L"TarvokDriverFont", reinterpret_cast<HANDLE>(answer));
    }
  }
  if (code == HC_ACTION) {
    const CWPSTRUCT* msg = reinterpret_cast<const CWPSTRUCT*>(lp);
    static UINT dpiChange = RegisterWindowMessageW(L"TarvokDriverDpiChange");
    if (msg->message == dpiChange) {
      // As the system tells a window that moved to a monitor of another
      // DPI: the new DPI twice, and the window's rectangle at that DPI.
      const int dpi = static_cast<int>(msg->wParam);
      typedef UINT(WINAPI * DpiForWindowFn)(HWND);
      DpiForWindowFn dpiFor = reinterpret_cast<DpiForWindowFn>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32"), "GetDpiForWindow")));
      int old = dpiFor ? static_cast<int>(dpiFor(msg->hwnd)) : 96;
      if (!old) old = 96;
      RECT r;
      GetWindowRect(msg->hwnd, &r);
      RECT scaled = {r.left, r.top, r.left + MulDiv(r.right - r.left, dpi, old),
                     r.top + MulDiv(r.bottom - r.top, dpi, old)};
      SendMessageW(msg->hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&scaled));
      SetPropW(msg->hwnd, L"TarvokDriverDpi", reinterpret_cast<HANDLE>(1));
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}
