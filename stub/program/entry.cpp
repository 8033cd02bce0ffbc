// Process entry, start-up sequence and shutdown of the stub. The stub has
// no C runtime: EntryPoint is the image's entry point.
#include <windows.h>

#include "extract/run_state.h"
#include "platform/platform.h"
#include "platform/windows_state.h"
#include "platform/windows_text.h"
#include "stub/abort.h"
#include "stub/command_line.h"
#include "stub/config.h"
#include "stub/globals.h"
#include "stub/image_checks.h"
#include "stub/resources/messages.h"
#include "stub/startup.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"
#include "ui/password.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

enum : DWORD { MAIN_TEMPLATE_BLOCK = 1024 };

// 1 when the system takes LOAD_LIBRARY_SEARCH_SYSTEM32: libraries loaded by
// name then come from the system folder only.
static int SystemFolderSearch;

// Shell32 from the system folder, never from the program's own folder.
static HMODULE LoadShell() {
  static const char kShell[] = "Shell32.dll";
  if (SystemFolderSearch) return LoadLibraryExA(kShell, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  char path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  path[n] = '\\';
  for (UINT i = 0; i < sizeof kShell; ++i) path[n + 1 + i] = kShell[i];
  return LoadLibraryA(path);
}

// Takes the program's own path into SelfPath, in UTF-8 with its long names,
// and makes the program's folder the current one. A path that does not fit
// (or has no UTF-8 form) leaves SelfPath empty: the archive then cannot be
// opened, which start-up reports.
static void TakeOwnPath() {
  // Room for SelfPath's worth of units: a UTF-8 path has no fewer bytes.
  static WCHAR path[SELF_PATH_SIZE], longPath[SELF_PATH_SIZE];
  DWORD n = GetModuleFileNameW(nullptr, path, SELF_PATH_SIZE);
  if (n == 0 || n >= SELF_PATH_SIZE) return;
  // The long name of every folder and of the file, also when the program
  // was started by a short (8.3) one.
  n = GetLongPathNameW(path, longPath, SELF_PATH_SIZE);
  Utf8FromWide(n && n < SELF_PATH_SIZE ? longPath : path, StartupState.SelfPath, SELF_PATH_SIZE);
  WCHAR* cut = nullptr;
  for (WCHAR* p = path; *p; ++p)
    if (*p == '\\') cut = p;
  if (!cut) return;
  *cut = 0;
  SetCurrentDirectoryW(path);
}

// The command line in UTF-8. One with no UTF-8 form reads as empty.
static char* CommandLineText() {
  // Windows keeps a command line to 32767 units.
  static char text[UTF8_UNIT_BYTES * 32767 + 1];
  Utf8FromWide(GetCommandLineW(), text, sizeof text);
  return text;
}

static void RunMainDialog(HINSTANCE instance) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, MAIN_TEMPLATE_BLOCK);
  if (!handle) return;
  void* block = GlobalLock(handle);
  if (block) {
    memcpy(block, MessageText(MSG_MAIN_DIALOG), MAIN_TEMPLATE_BLOCK);
    // A Unicode dialog: its folder field holds any character.
    DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(block), nullptr, MainDialogProc, 0);
    GlobalUnlock(handle);
  }
  GlobalFree(handle);
}

static ExitCode StubMain(HINSTANCE instance, HINSTANCE, char* args, int) {
  StartupStateRecord& s = StartupState;
  s.WaitCursor = LoadCursorA(nullptr, IDC_WAIT);
  s.ArrowCursor = LoadCursorA(nullptr, IDC_ARROW);
  TakeOwnPath();
  s.instance = instance;
  WindowsState.instance = instance;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const DWORD version = GetVersion();
  HMODULE shell = LoadShell();
  s.shellModule = shell;
  if (shell) {
    s.SHBrowseForFolderFn = reinterpret_cast<void*>(GetProcAddress(shell, "SHBrowseForFolderW"));
    s.SHGetMallocFn = reinterpret_cast<void*>(GetProcAddress(shell, "SHGetMalloc"));
    s.SHGetPathFromIDListFn = reinterpret_cast<void*>(GetProcAddress(shell, "SHGetPathFromIDListW"));
  }
  if (!AllocateTextBuffers()) return EXIT_FAILED;

  static RecoveryPointRecord startupPoint;
  // An abort at start-up, or one raised between two runs, ends the program
  // with the abort's code.
  if (ESTABLISH_RECOVERY_POINT(startupPoint)) return AbortState.code;
  LoadStubImage();
  if (!CheckEntryPoint()) {
    ShowBox(MessageText(MSG_DAMAGED), kBoxCaption, BOX_ICONERROR);
    return EXIT_FAILED;
  }
  if (HasInfoSwitch(args)) {
    ShowBox(s.InfoText, kBoxCaption, BOX_ANSI_TEXT);  // an OK box
    return EXIT_UNZIPPED;
  }
  const int newShell = ApplyVersionRule(version);
  if (newShell < 0) {
    ShowBox(MessageText(MSG_NEEDS_WIN32), kBoxCaption, BOX_OK);
    return EXIT_FAILED;
  }
  s.NewShell = newShell;
  if (StubConfig.complete == 0) {
    ShowBox(MessageText(MSG_INCOMPLETE), kBoxCaption, BOX_ICONERROR);
    return EXIT_FAILED;
  }
  const uint32_t flags = StubConfig.flags;
  s.OverwriteWithoutPrompt = (flags & CFG_OVERWRITE) != 0;
  RunState.entryEncrypted = (flags & CFG_PASSWORD) != 0;
  RegisterMeterClass(instance);
  if (s.StartPrompt) {
    int answer = ShowBox(s.StartPrompt, StartPromptCaption(flags, s.CaptionText),
                         StartPromptBoxFlags(flags) | BOX_ANSI_TEXT);
    if (answer == ANSWER_NO || answer == ANSWER_CANCEL) return EXIT_STOPPED;
    MemFree(s.StartPrompt);
    s.StartPrompt = nullptr;
  }
  if (flags & CFG_AUTO) s.AutoMode = 1;
  ParseCommandLine(args);
  // Stays so when the dialog cannot be shown (InitDialog sets its own).
  s.exitCode = EXIT_FAILED;
  RunMainDialog(instance);

  ReleasePassword();
  ReleaseStartupState();
  if (shell) FreeLibrary(shell);
  return s.exitCode;
}

extern "C" [[noreturn]] void EntryPoint() {
  // Libraries loaded by name come from the system folder, never from the
  // folder that the self-extractor was started from.
  typedef BOOL(WINAPI * SetDirectoriesFn)(DWORD);
  SetDirectoriesFn setDirectories = reinterpret_cast<SetDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  SystemFolderSearch = setDirectories && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  char* args = CutArguments(CommandLineText());
  ExitProcess(static_cast<UINT>(StubMain(GetModuleHandleA(nullptr), nullptr, args, 0)));
}
