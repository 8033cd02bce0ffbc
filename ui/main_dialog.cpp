#include "ui/main_dialog.h"

#include <shlobj.h>

#include "extract/paths.h"
#include "extract/run_state.h"
#include "extract/text.h"
#include "extract/walker.h"
#include "platform/platform.h"
#include "platform/windows_state.h"
#include "platform/windows_text.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"
#include "ui/archiver.h"
#include "ui/folder.h"
#include "ui/dialog_look.h"
#include "ui/meter.h"
#include "ui/password.h"
#include "ui/run_progress.h"
#include "ui/run_view.h"
#include "ui/taskbar.h"

namespace {

struct MainDialogStateRecord {
  UINT_PTR meterTimer;  // non-zero while the delayed-meter timer is set
};
MainDialogStateRecord MainDialogState;

// A folder with a lone surrogate in it, which has no UTF-8 form.
const char kUnsupportedFolder[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";

enum {
  INTRO_NAME_MAX = 24,  // longer archive names (in characters) are not spelled out
  // FormatText never writes more, however long the archive's name.
  FORMAT_BUFFER_SIZE = FORMAT_TEXT_SIZE,
  BROWSE_TITLE_UNITS = 64,  // the Browse box's title (MSG_BROWSE_TITLE)
};

void InfoBox(const char* text) { ShowBox(text, kBoxCaption, BOX_OK); }
void ErrorBox(const char* text) { ShowBox(text, kBoxCaption, BOX_ICONERROR); }

// The characters of a UTF-8 text: every byte that is not a continuation
// byte starts one.
int CharacterCount(const char* text) {
  int n = 0;
  for (; *text; ++text) n += (*text & 0xC0) != 0x80;
  return n;
}

void Redraw(HWND dialog) {
  InvalidateRect(dialog, nullptr, FALSE);
  UpdateWindow(dialog);
}

// The folder that the dialog proposes, or that a run without the dialog
// takes: the header's or the command line's, the temporary folder when
// none was named, the full path of ".".
void ProposeUnzipFolder(char* folder) {
  if (!*folder) {
    // An installer would otherwise unzip into the temporary folder itself,
    // which every process of the user can write, and run its program
    // there: it proposes no folder, and Unzip asks for one.
    if (!(StubConfig.flags & CFG_RUN)) ChooseDefaultFolder(folder);
  } else if (folder[0] == '.' && !folder[1]) {
    // The current folder: the full path of ".". One longer than the field
    // takes is not proposed at all.
    uint32_t n = FullPathOf(folder, folder, UNZIP_FOLDER_TEXT_SIZE);
    if (n == 0 || n > UNZIP_FOLDER_MAX_TEXT) folder[0] = 0;
  }
}

void InitDialog(HWND dialog) {
  MakeFarEastFont(dialog);
  SetFarEastFont(dialog);
  CentreOnScreen(dialog);

  if (!StartupState.NewShell) DestroyWindow(GetDlgItem(dialog, CTL_BROWSE));

  CheckDlgButton(dialog, CTL_OVERWRITE, StartupState.OverwriteWithoutPrompt ? BST_CHECKED : BST_UNCHECKED);
  ShowWindow(GetDlgItem(dialog, CTL_METER), SW_HIDE);
  RunState.inRun = 0;
  // The dialog is up: closing it before any Unzip is the user's stop.
  StartupState.Outcome = EXIT_STOPPED;

  char text[FORMAT_BUFFER_SIZE];
  const char* name = BaseName(StartupState.SelfPath);
  FormatText(text, MessageText(MSG_UNZIP_INTRO),
             CharacterCount(name) > INTRO_NAME_MAX ? MessageText(MSG_THIS_FILE) : name);
  SetWindowUtf8(GetDlgItem(dialog, CTL_INTRO), text);

  if (StubConfig.flags & CFG_CAPTION_AS_TITLE) {
    // The caption is a header string, in the ANSI code page.
    const char* caption = StartupState.CaptionText;
    SetWindowUtf8(dialog, caption && *caption ? caption : MessageText(MSG_SETUP), CP_ACP);
  } else {
    FormatText(text, "%s - %s", kBoxCaption, name);
    SetWindowUtf8(dialog, text);
  }

  SendDlgItemMessageA(dialog, CTL_FOLDER, EM_LIMITTEXT, UNZIP_FOLDER_MAX_TEXT, 0);
  char* folder = StartupState.UnzipFolder;
  ProposeUnzipFolder(folder);
  SetWindowUtf8(GetDlgItem(dialog, CTL_FOLDER), folder);

  WindowsState.mainDialog = dialog;
  ShowWindow(GetDlgItem(dialog, CTL_HIDDEN_CHECK), SW_HIDE);
  SetDlgItemTextA(dialog, CTL_STATUS, "");
  if (StartupState.AutoMode) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  SetForegroundWindow(dialog);
  SetActiveWindow(dialog);
}

void ShowMeter(HWND dialog, HWND meter) {
  ShowWindow(GetDlgItem(dialog, CTL_STATUS), SW_HIDE);
  ShowWindow(meter, SW_SHOW);
  RunProgress.meterShown = 1;
}

void Unzip(HWND dialog) {
  SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
  SendDlgItemMessageA(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  SendDlgItemMessageA(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  HWND unzipButton = GetDlgItem(dialog, IDOK);
  EnableWindow(unzipButton, FALSE);

  StartupState.OverwriteWithoutPrompt = IsDlgButtonChecked(dialog, CTL_OVERWRITE) == BST_CHECKED;
  WCHAR typed[UNZIP_FOLDER_MAX_TEXT + 1];
  GetDlgItemTextW(dialog, CTL_FOLDER, typed, UNZIP_FOLDER_MAX_TEXT + 1);

  // The outcome of this Unzip is the exit code from now on: a refused
  // folder, a cancelled password prompt, or the run's own result.
  StartupState.Outcome = EXIT_FAILED;
  if (!typed[0]) {
    ErrorBox(MessageText(MSG_NO_FOLDER));
  } else if (!Utf8FromWide(typed, StartupState.UnzipFolder, UNZIP_FOLDER_TEXT_SIZE)) {
    ErrorBox(kUnsupportedFolder);
  } else {
    SetDlgItemTextA(dialog, CTL_STATUS, "");
    if (!AskPassword(dialog)) {
      StartupState.Outcome = EXIT_STOPPED;
      EnableWindow(unzipButton, TRUE);
      return;
    }

    HWND meter = GetDlgItem(dialog, CTL_METER);
    ResetRunProgress(0);
    if (meter) {
      SendMessageA(meter, METER_SETPOS, 0, 0);
      SendMessageA(meter, METER_SETRANGE, 100, 0);
      MainDialogState.meterTimer = 0;
      if (ConfigEndRecordOffset() < LARGE_ARCHIVE_OFFSET && !(StubConfig.flags & CFG_SPANNED))
        MainDialogState.meterTimer = SetTimer(dialog, METER_TIMER_ID, METER_TIMER_PERIOD, nullptr);
      if (!MainDialogState.meterTimer) ShowMeter(dialog, meter);
    }

    RunState.filesDone = 0;
    const ExitCode result = RunExtraction();
    StartupState.Outcome = result;
    ShowTaskbarState(dialog, result == EXIT_UNZIPPED ? TASKBAR_NONE : TASKBAR_ERROR);

    if (MainDialogState.meterTimer) KillTimer(dialog, METER_TIMER_ID);
    MainDialogState.meterTimer = 0;
    SendMessageA(meter, METER_SETPOS, 100, 0);
    Redraw(dialog);
    if (meter && RunProgress.meterShown) {
      ShowWindow(meter, SW_HIDE);
      // The outcome goes into the status line, so bring it back into view.
      ShowWindow(GetDlgItem(dialog, CTL_STATUS), SW_SHOW);
    }
    Redraw(dialog);
    SetDlgItemTextA(dialog, CTL_STATUS, "");

    if (result) {
      SetDlgItemTextA(dialog, CTL_STATUS, MessageText(MSG_UNZIP_ABORTED));
      EndDialog(dialog, 1);
    } else if (StubConfig.flags & CFG_RUN) {
      // Installer mode: the program runs once the dialog has gone.
      EndDialog(dialog, 1);
    } else {
      char text[FORMAT_BUFFER_SIZE];
      FormatText(text, MessageText(MSG_FILES_UNZIPPED), RunState.filesDone);
      SetDlgItemTextA(dialog, CTL_STATUS, text);
      if (!StartupState.AutoMode)
        InfoBox(text);
      else
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      // A close that came too late for the run's last poll is carried out
      // now that the run has ended.
      if (TakeCloseRequest()) EndDialog(dialog, 1);
    }
  }
  EnableWindow(unzipButton, TRUE);
}

void Help() {
  char text[FORMAT_BUFFER_SIZE];
  FormatText(text, MessageText(MSG_HELP_TEXT), BaseName(StartupState.SelfPath));
  InfoBox(text);
}

void About() { InfoBox(MessageText(MSG_INFO_DEFAULT)); }

typedef HRESULT(WINAPI* GetMallocFn)(IMalloc**);
typedef LPITEMIDLIST(WINAPI* BrowseFn)(LPBROWSEINFOW);
typedef BOOL(WINAPI* PathFromListFn)(LPCITEMIDLIST, LPWSTR);

// The three Shell32 functions of the Browse button, loaded when it is first
// pressed: a start that the user never browses from does not pay for
// Shell32 (loading it costs a run under Wine as much as the rest of the
// start-up). Each may be missing; then Browse does nothing.
struct ShellRecord {
  bool loaded;  // the loading was tried
  GetMallocFn getMalloc;
  BrowseFn browseForFolder;
  PathFromListFn pathFromIdList;
};
ShellRecord Shell;

bool LoadShell() {
  if (!Shell.loaded) {
    Shell.loaded = true;
    if (HMODULE shell = LoadSystemLibrary(L"Shell32.dll")) {
      Shell.getMalloc = reinterpret_cast<GetMallocFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetMalloc")));
      Shell.browseForFolder =
          reinterpret_cast<BrowseFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHBrowseForFolderW")));
      Shell.pathFromIdList =
          reinterpret_cast<PathFromListFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetPathFromIDListW")));
    }
  }
  return Shell.getMalloc && Shell.browseForFolder && Shell.pathFromIdList;
}

void Browse(HWND dialog) {
  IMalloc* allocator = nullptr;
  if (!LoadShell() || Shell.getMalloc(&allocator) != NOERROR || !allocator) return;
  // The display name, then the chosen path: both MAX_PATH units at most.
  WCHAR chosen[MAX_PATH + 4];
  WCHAR title[BROWSE_TITLE_UNITS];
  BROWSEINFOW info = {};
  info.hwndOwner = dialog;
  info.pszDisplayName = chosen;
  info.lpszTitle = WideFromText(MessageText(MSG_BROWSE_TITLE), title, BROWSE_TITLE_UNITS);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
  LPITEMIDLIST list = Shell.browseForFolder(&info);
  if (list) {
    if (Shell.pathFromIdList(list, chosen)) SetWindowTextW(GetDlgItem(dialog, CTL_FOLDER), chosen);
    allocator->Free(list);
  }
  allocator->Release();
}

void MeterTimer(HWND dialog) {
  if (GetLastActivePopup(dialog) != dialog) return;
  if (MainDialogState.meterTimer) KillTimer(dialog, METER_TIMER_ID);
  MainDialogState.meterTimer = 0;
  HWND meter = GetDlgItem(dialog, CTL_METER);
  if (meter && RunState.inRun && RunProgress.total * 3 < ConfigTotalSize()) {
    ShowMeter(dialog, meter);
    InvalidateRect(meter, nullptr, FALSE);
  }
}

}  // namespace

ExitCode UnzipWithoutDialog() {
  char* folder = StartupState.UnzipFolder;
  ProposeUnzipFolder(folder);
  if (!*folder) {
    ErrorBox(MessageText(MSG_NO_FOLDER));
    return EXIT_FAILED;
  }
  ResetRunProgress(0);
  RunState.filesDone = 0;
  return RunExtraction();
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  if (FollowDpiChange(dialog, message, wParam)) return FALSE;
  switch (message) {
    case WM_INITDIALOG: InitDialog(dialog); return TRUE;
    case WM_SETFONT:
      SetFarEastFont(GetDlgItem(dialog, CTL_INTRO));
      SetFarEastFont(GetDlgItem(dialog, CTL_STATUS));
      return FALSE;
    case WM_ENTERIDLE:
      // A box owned by the dialog waits for the user: the meter and the
      // status line show where the run stopped.
      if (RunState.inRun) ShowOwedProgress();
      return FALSE;
    case WM_TIMER:
      if (wParam == METER_TIMER_ID) MeterTimer(dialog);
      return FALSE;
    case WM_COMMAND:
      switch (wParam) {
        case IDOK: Unzip(dialog); return TRUE;
        case IDCANCEL:
          // During a run the dialog must stay until the run has ended: a
          // close becomes the abort question, as a key press would. (The
          // Cancel button and Esc never get here then: the cancel poll
          // takes those off the queue.)
          if (RunState.inRun)
            RequestCloseDuringRun();
          else
            EndDialog(dialog, 1);
          return TRUE;
        case CTL_HELP: Help(); return TRUE;
        case CTL_ABOUT: About(); return TRUE;
        case CTL_RUN_ARCHIVER:
          if (RunArchiver()) EndDialog(dialog, 1);
          return TRUE;
        case CTL_BROWSE: Browse(dialog); return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}
