// Process entry, start-up sequence and shutdown of the stub. The stub has
// no C runtime: EntryPoint is the image's entry point.
#include <windows.h>

#include "extract/paths.h"
#include "extract/run_state.h"
#include "platform/platform.h"
#include "platform/windows_state.h"
#include "platform/windows_text.h"
#include "base/abort.h"
#include "startup/command_line.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup/image_checks.h"
#include "startup/run_command.h"
#include "base/messages.h"
#include "startup/startup.h"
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
  static const WCHAR kShell[] = L"Shell32.dll";
  if (SystemFolderSearch) return LoadLibraryExW(kShell, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  WCHAR path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  path[n] = '\\';
  for (UINT i = 0; i < sizeof kShell / sizeof kShell[0]; ++i) path[n + 1 + i] = kShell[i];
  return LoadLibraryExW(path, nullptr, 0);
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

// Shows `text` in a box of the program's caption and gives the exit code
// of a failed run.
static ExitCode Failed(const char* text, unsigned flags = BOX_ICONERROR) {
  ShowBox(text, kBoxCaption, flags);
  return EXIT_FAILED;
}

// Installer mode, after a successful unzip: runs the program of header
// string 2 in the unzip folder and returns its exit code. A program that
// this run did not write (the user kept an existing file of that name)
// is never started; that and a program that cannot be started are
// reported, and the run counts as failed.
static uint32_t RunInstallerProgram() {
  StartupStateRecord& s = StartupState;
  if (!RunState.programHeld) {
    char program[RUN_COMMAND_TEXT_SIZE];
    uint32_t length;
    const char* name = RunProgramName(s.RunCommand, &length);  // shorter than the command
    memcpy(program, name, length);
    program[length] = 0;
    FormatText(s.MessageBuffer, kProgramNotUnzippedText, program);
    return Failed(s.MessageBuffer);
  }
  static char folder[RUN_FOLDER_SIZE], system[RUN_FOLDER_SIZE];
  static char application[RUN_COMMAND_LINE_SIZE], commandLine[RUN_COMMAND_LINE_SIZE];
  uint32_t exitCode = EXIT_FAILED;
  uint32_t error = ERROR_BAD_PATHNAME;
  if (FullPathOf(s.UnzipFolder, folder, RUN_FOLDER_SIZE) && GetSystemFolder(system, RUN_FOLDER_SIZE) &&
      BuildRunCommand(s.RunCommand, folder, system, application, commandLine))
    error = RunProgram(application, commandLine, folder, &exitCode);
  if (error) {
    // FormatText cuts the text to fit the buffer, however long the name.
    FormatText(s.MessageBuffer, MessageText(MSG_RUN_COMMAND_FAILED), error, s.RunCommand);
    return Failed(s.MessageBuffer);
  }
  return exitCode;
}

static uint32_t StubMain(HINSTANCE instance, HINSTANCE, char* args, int) {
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
  if (!CheckEntryPoint()) return Failed(MessageText(MSG_DAMAGED));
  if (HasInfoSwitch(args)) {
    ShowBox(s.InfoText, kBoxCaption, BOX_ANSI_TEXT);  // an OK box
    return EXIT_UNZIPPED;
  }
  const int newShell = ApplyVersionRule(version);
  if (newShell < 0) return Failed(MessageText(MSG_NEEDS_WIN32), BOX_OK);
  s.NewShell = newShell;
  if (StubConfig.complete == 0) return Failed(MessageText(MSG_INCOMPLETE));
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
  if (ParseCommandLine(args) != COMMAND_LINE_OK) return Failed(MessageText(MSG_BAD_COMMAND_FOLDER));
  if (flags & CFG_TEMP) {
    // Unzipped without asking into a folder nobody else has: the command
    // line cannot name another one.
    s.AutoMode = 1;
    s.TempFolderMade = MakePrivateTempFolder(s.UnzipFolder, UNZIP_FOLDER_MAX_TEXT);
    if (!s.TempFolderMade) {
      FormatText(s.MessageBuffer, MessageText(MSG_FOLDER_NOT_CREATED), s.UnzipFolder);
      return Failed(s.MessageBuffer);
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
  char* args = CutArguments(CommandLineText());
  const uint32_t exitCode = StubMain(GetModuleHandleA(nullptr), nullptr, args, 0);
  // Whatever the outcome, a temporary unzip folder does not outlive the run.
  if (StartupState.TempFolderMade) RemovePrivateTempFolder();
  ExitProcess(exitCode);
}
