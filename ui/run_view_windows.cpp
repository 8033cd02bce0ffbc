// The main dialog during a run: the meter, the status line and the user's
// input, taken off the queue by the cancel poll.
#include "ui/run_view.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_state.h"
#include "platform/windows_text.h"
#include "base/globals.h"
#include "ui/controls.h"
#include "ui/meter.h"
#include "ui/taskbar.h"

void ShowMeterPosition(uint32_t position) {
  SendDlgItemMessageA(WindowsState.mainDialog, CTL_METER, METER_SETPOS, position & 0xFFFF, 0);
  ShowTaskbarProgress(WindowsState.mainDialog, position);
}

// InvalidateRect on a null window would repaint every window on the
// screen, so a missing control is left alone.
void RepaintMeter() {
  HWND dialog = WindowsState.mainDialog;
  HWND meter = dialog ? GetDlgItem(dialog, CTL_METER) : nullptr;
  if (!meter) return;
  InvalidateRect(meter, nullptr, FALSE);
  UpdateWindow(dialog);
}

void ShowStatusText(const char* text) {
  HWND dialog = WindowsState.mainDialog;
  HWND status = dialog ? GetDlgItem(dialog, CTL_STATUS) : nullptr;
  if (!status) return;
  SetWindowUtf8(status, text);
  InvalidateRect(status, nullptr, FALSE);
}

void ShowQuestionWaits() { ShowTaskbarState(WindowsState.mainDialog, TASKBAR_PAUSED); }

// Bit 31 of a WM_CHAR's lParam: the key transition flag.
enum : uint32_t { KEY_TRANSITION_FLAG = 0x80000000u };

// Set by a close of the dialog during a run, until the poll has seen it.
static bool CloseRequested;

void RequestCloseDuringRun() { CloseRequested = true; }

bool TakeCloseRequest() {
  const bool close = CloseRequested;
  CloseRequested = false;
  return close;
}

bool TakeUserInput() {
  HWND dialog = WindowsState.mainDialog;
  MSG msg;
  // A close may come from a message dispatched here (Alt+F4 turns into a
  // posted IDCANCEL), so the flag is looked at before every message.
  while (!CloseRequested && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    switch (msg.message) {
      case WM_MOUSEMOVE:
      case WM_NCMOUSEMOVE: ShowBusyCursor(1); continue;
      case WM_CHAR:
        // A typed character is dropped unless it is flagged as a key
        // transition, which counts as user input.
        if (!(static_cast<uint32_t>(msg.lParam) & KEY_TRANSITION_FLAG)) continue;
        break;
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_NCLBUTTONDOWN:
      case WM_NCLBUTTONDBLCLK: break;
      default:
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        continue;
    }
    // User input: it is never delivered. It counts only when aimed at the
    // dialog or at one of its controls.
    if (dialog && (msg.hwnd == dialog || GetParent(msg.hwnd) == dialog)) return true;
  }
  return TakeCloseRequest();
}
