// A minimal procedure for the main dialog: Unzip and Close both end it.
#include "stub/program/main_dialog.h"

#include "platform/windows_state.h"

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    WindowsState.mainDialog = dialog;
    return TRUE;
  }
  if (message == WM_COMMAND && (wParam == IDOK || wParam == IDCANCEL)) {
    EndDialog(dialog, 1);
    return TRUE;
  }
  return FALSE;
}
