#include "ui/password.h"

#include "extract/run_state.h"
#include "extract/text.h"
#include "base/globals.h"
#include "platform/windows_state.h"
#include "ui/unpack.h"
#include "ui/dialog_look.h"

void ReleasePassword() {
  if (!RunState.password) return;
  // Wipe the text before the block goes back to the system.
  char* text = const_cast<char*>(RunState.password);
  SecureZeroMemory(text, TextLength(text));
  HGLOBAL handle = GlobalHandle(RunState.password);
  GlobalUnlock(handle);
  GlobalFree(handle);
  RunState.password = nullptr;
}

namespace {

// Stores the typed text as the password, replacing the old one. Returns
// false when nothing was typed or no memory could be had.
bool TakePassword(HWND dialog) {
  char typed[PASSWORD_MAX + 1];
  int length = static_cast<int>(GetDlgItemTextA(dialog, CTL_PASSWORD, typed, sizeof typed));
  if (length <= 0) return false;
  ReleasePassword();
  char* block = static_cast<char*>(GlobalLock(GlobalAlloc(GMEM_ZEROINIT, length + 1)));
  // The typed text stays on the stack only as long as the dialog needs it.
  if (block) memcpy(block, typed, static_cast<size_t>(length) + 1);
  SecureZeroMemory(typed, sizeof typed);
  RunState.password = block;
  return block != nullptr;
}

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  if (FollowDpiChange(dialog, message, wParam)) return FALSE;
  switch (message) {
    case WM_SETFONT: SetFarEastFont(GetDlgItem(dialog, CTL_PASSWORD)); return FALSE;
    case WM_INITDIALOG:
      SetFarEastFont(dialog);
      CentreOnScreen(dialog);
      return TRUE;
    case WM_COMMAND:
      if (wParam == IDOK) {
        if (TakePassword(dialog)) EndDialog(dialog, 1);
        return TRUE;
      }
      if (wParam == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

bool AskPassword(HWND owner) {
  if (!RunState.entryEncrypted) return true;
  void* block = UnpackPasswordTemplate();
  if (!block) return false;
  INT_PTR answer =
      DialogBoxIndirectParamW(WindowsState.instance, static_cast<LPCDLGTEMPLATEW>(block), owner, PasswordDialogProc, 0);
  ReleasePasswordTemplate(block);
  // A prompt that could not be shown (-1) counts as Cancel.
  return answer == 1;
}
