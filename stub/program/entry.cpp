// Process entry, start-up sequence and shutdown of the stub. The stub has
// no C runtime: EntryPoint is the image's entry point.
#include <windows.h>

#include "extract/run_state.h"
#include "platform/platform.h"
#include "platform/windows_state.h"
#include "stub/abort.h"
#include "stub/command_line.h"
#include "stub/config.h"
#include "stub/globals.h"
#include "stub/image_checks.h"
#include "stub/installer.h"
#include "stub/resources/messages.h"
#include "stub/startup.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"
#include "ui/password.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

enum : DWORD { MODULE_PATH_BUFFER = 512, MAIN_TEMPLATE_BLOCK = 1024 };

// 1 when the system takes LOAD_LIBRARY_SEARCH_SYSTEM32: libraries loaded by
// name then come from the system folder only.
static int SystemFolderSearch;

// Replaces the last component of path by the long name that FindFirstFileA
// reports for the whole path; unchanged when nothing is found or the long
// name would not fit.
void FixLongName(char* path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  char* name = path;
  for (char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  const DWORD room = SELF_PATH_SIZE - static_cast<DWORD>(name - path);
  DWORD length = 0;
  while (length < room && found.cFileName[length]) ++length;
  if (length >= room) return;
  for (DWORD i = 0; i <= length; ++i) name[i] = found.cFileName[i];
}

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

// Makes the program's own folder the current one.
static void EnterOwnFolder() {
  char path[MODULE_PATH_BUFFER];
  DWORD n = GetModuleFileNameA(nullptr, path, MODULE_PATH_BUFFER - 1);
  if (n == 0) return;
  path[n] = 0;
  char* cut = nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '\\') cut = p;
  if (!cut) return;
  *cut = 0;
  SetCurrentDirectoryA(path);
}

static void RunMainDialog(HINSTANCE instance) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, MAIN_TEMPLATE_BLOCK);
  if (!handle) return;
  void* block = GlobalLock(handle);
  if (block) {
    memcpy(block, MessageText(MSG_MAIN_DIALOG), MAIN_TEMPLATE_BLOCK);
    DialogBoxIndirectParamA(instance, static_cast<LPCDLGTEMPLATEA>(block), nullptr, MainDialogProc, 0);
    GlobalUnlock(handle);
  }
  GlobalFree(handle);
}

// Installer mode, after a successful unzip: runs the program of header
// string 2 in the unzip folder and returns its exit code; one that cannot
// be started is reported, and the run counts as failed.
static uint32_t RunInstallerProgram() {
  StartupStateRecord& s = StartupState;
  static char folder[RUN_FOLDER_SIZE], system[RUN_FOLDER_SIZE];
  static char application[RUN_COMMAND_LINE_SIZE], commandLine[RUN_COMMAND_LINE_SIZE];
  uint32_t exitCode = EXIT_FAILED;
  uint32_t error = ERROR_BAD_PATHNAME;
  if (FullPathOf(s.UnzipFolder, folder, RUN_FOLDER_SIZE) && GetSystemFolder(system, RUN_FOLDER_SIZE) &&
      BuildRunCommand(s.RunCommand, folder, system, application, commandLine))
    error = RunProgram(application, commandLine, folder, &exitCode);
  if (error) {
    // The program's name holds at most 260 bytes: the text fits the buffer.
    FormatText(s.MessageBuffer, MessageText(MSG_RUN_COMMAND_FAILED), error, s.RunCommand);
    ShowBox(s.MessageBuffer, kBoxCaption, BOX_ICONERROR);
    return EXIT_FAILED;
  }
  return exitCode;
}

static uint32_t StubMain(HINSTANCE instance, HINSTANCE, char* args, int) {
  StartupStateRecord& s = StartupState;
  s.WaitCursor = LoadCursorA(nullptr, IDC_WAIT);
  s.ArrowCursor = LoadCursorA(nullptr, IDC_ARROW);
  EnterOwnFolder();
  s.instance = instance;
  WindowsState.instance = instance;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const DWORD version = GetVersion();
  HMODULE shell = LoadShell();
  s.shellModule = shell;
  if (shell) {
    s.SHBrowseForFolderFn = reinterpret_cast<void*>(GetProcAddress(shell, "SHBrowseForFolder"));
    s.SHGetMallocFn = reinterpret_cast<void*>(GetProcAddress(shell, "SHGetMalloc"));
    s.SHGetPathFromIDListFn = reinterpret_cast<void*>(GetProcAddress(shell, "SHGetPathFromIDList"));
  }
  if (!AllocateTextBuffers()) return EXIT_FAILED;
  GetModuleFileNameA(nullptr, s.SelfPath, SELF_PATH_SIZE - 3);
  s.SelfPath[SELF_PATH_SIZE - 3] = 0;
  FixLongName(s.SelfPath);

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
    ShowBox(s.InfoText, kBoxCaption, BOX_OK);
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
    int answer = ShowBox(s.StartPrompt, StartPromptCaption(flags, s.CaptionText), StartPromptBoxFlags(flags));
    if (answer == ANSWER_NO || answer == ANSWER_CANCEL) return EXIT_STOPPED;
    MemFree(s.StartPrompt);
    s.StartPrompt = nullptr;
  }
  if (flags & CFG_AUTO) s.AutoMode = 1;
  ParseCommandLine(args);
  if (flags & CFG_TEMP) {
    // Unzipped without asking into a folder nobody else has: the command
    // line cannot name another one.
    s.AutoMode = 1;
    s.TempFolderMade = MakePrivateTempFolder(s.UnzipFolder, UNZIP_FOLDER_MAX_TEXT + 1);
    if (!s.TempFolderMade) {
      FormatText(s.MessageBuffer, MessageText(MSG_FOLDER_NOT_CREATED), s.UnzipFolder);
      ShowBox(s.MessageBuffer, kBoxCaption, BOX_ICONERROR);
      return EXIT_FAILED;
    }
  }
  // Stays so when the dialog cannot be shown (InitDialog sets its own).
  s.exitCode = EXIT_FAILED;
  RunMainDialog(instance);
  WindowsState.mainDialog = nullptr;  // closed: boxes from now on have no owner

  ReleasePassword();
  uint32_t exitCode = s.exitCode;
  if ((flags & CFG_RUN) && exitCode == EXIT_UNZIPPED) exitCode = RunInstallerProgram();
  ReleaseStartupState();
  if (shell) FreeLibrary(shell);
  return exitCode;
}

extern "C" [[noreturn]] void EntryPoint() {
  // Libraries loaded by name come from the system folder, never from the
  // folder that the self-extractor was started from.
  typedef BOOL(WINAPI * SetDirectoriesFn)(DWORD);
  SetDirectoriesFn setDirectories = reinterpret_cast<SetDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  SystemFolderSearch = setDirectories && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  char* args = CutArguments(GetCommandLineA());
  const uint32_t exitCode = StubMain(GetModuleHandleA(nullptr), nullptr, args, 0);
  // Whatever the outcome, a temporary unzip folder does not outlive the run.
  if (StartupState.TempFolderMade) RemoveFolderTree(StartupState.UnzipFolder);
  ExitProcess(exitCode);
}
