#include "ui/meter.h"

#include "extract/run_state.h"
#include "platform/windows_text.h"
#include "ui/run_progress.h"

static void PaintMeter(HWND hwnd) {
  unsigned range = static_cast<unsigned>(SendMessageA(hwnd, METER_GETRANGE, 0, 0));
  unsigned pos = static_cast<unsigned>(SendMessageA(hwnd, METER_GETPOS, 0, 0));
  if (range == 0) {
    range = 1;
    pos = 0;
  }
  char text[UNZIPPING_TEXT_SIZE];
  FormatUnzippingText(text, RunState.outputName);
  // Drawn wide, so that any name shows. A text of fewer bytes than the
  // buffer's units always converts; the count leaves out the NUL.
  static WCHAR wide[UNZIPPING_TEXT_SIZE];
  const int length = lstrlenW(WideFromText(text, wide, UNZIPPING_TEXT_SIZE));

  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  // The dialog's own font: the system makes it for the dialog's dots per
  // inch and in the system's character set, the one that entry names are
  // shown in. (A dialog in the system font answers null, and selecting
  // null changes nothing.)
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(GetParent(hwnd), WM_GETFONT, 0, 0));
  HGDIOBJ previousFont = SelectObject(dc, font);
  SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
  SetTextAlign(dc, TA_CENTER | TA_TOP);
  // Done part: highlight-text colour on the highlight colour.
  COLORREF previousText = SetTextColor(dc, GetBkColor(dc));
  SetBkColor(dc, previousText);

  RECT client;
  GetClientRect(hwnd, &client);
  LONG width = client.right;
  LONG height = client.bottom;
  // Position and range are 16-bit values, so for any width a window can
  // have (below 65536 pixels) the product fits 32 unsigned bits exactly.
  unsigned columns = static_cast<unsigned>(width) > 0xFFFFu ? 0xFFFFu : static_cast<unsigned>(width);
  LONG split = static_cast<LONG>(columns * pos / range);
  if (split > width) split = width;
  RECT done = {0, 0, split, height};
  SIZE extent;
  int x = width / 2;
  int y = 0;
  if (GetTextExtentPoint32A(dc, "X", 1, &extent)) {
    y = (height - extent.cy) >> 2;
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &done, wide, length, nullptr);
  }
  // Remaining part: the colours swapped back.
  RECT rest = {split, 0, width, height};
  COLORREF doneText = SetTextColor(dc, GetBkColor(dc));
  SetBkColor(dc, doneText);
  ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, wide, length, nullptr);

  SelectObject(dc, previousFont);
  EndPaint(hwnd, &ps);
}

static void Repaint(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);
}

static LRESULT CALLBACK MeterProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      SendMessageA(hwnd, METER_SETRANGE, 100, 0);
      SendMessageA(hwnd, METER_SETPOS, 50, 0);
      return 0;
    case WM_PAINT: PaintMeter(hwnd); return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case METER_SETRANGE:
      SetWindowWord(hwnd, 0, static_cast<WORD>(wParam));
      Repaint(hwnd);
      return 0;
    case METER_GETRANGE: return static_cast<WORD>(GetWindowWord(hwnd, 0));
    case METER_SETPOS:
      SetWindowWord(hwnd, 2, static_cast<WORD>(wParam));
      Repaint(hwnd);
      return 0;
    case METER_GETPOS: return static_cast<WORD>(GetWindowWord(hwnd, 2));
    default: return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

void RegisterMeterClass(HINSTANCE instance) {
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MeterProc;
  wc.cbWndExtra = 4;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = "Meter";
  RegisterClassA(&wc);
}
