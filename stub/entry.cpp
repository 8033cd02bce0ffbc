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
  TakeOwnPath();
  WindowsState.instance = instance;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const DWORD version = GetVersion();
  // A silent run shows no box at any point, so it is known before anything
  // could show one (the configuration block is in the image already).
  // (A name too long for its buffer is refused by ParseCommandLine, in the
  // start-up sequence.)
  s.SilentMode = (StubConfig.flags & CFG_SILENT) != 0;
  ScanSilentSwitches(args);
  SetSilentBoxes(s.SilentMode, s.LogPath);
  if (!AllocateTextBuffers()) return EXIT_FAILED;

  static RecoveryPointRecord startupPoint;
  // An abort at start-up, or one raised between two runs, ends the program
  // with the abort's code.
  if (ESTABLISH_RECOVERY_POINT(startupPoint)) return AbortState.code;
  const StartupStep step = RunStartupSequence(args, version, 1);
  // The command line may have brought the dialog back (-noauto).
  SetSilentBoxes(s.SilentMode, s.LogPath);
  switch (step) {
    case STARTUP_GO_ON: break;
    case STARTUP_SHOW_INFO:
      ShowBox(s.InfoText, kBoxCaption, BOX_ANSI_TEXT);  // an OK box
      return EXIT_UNZIPPED;
    case STARTUP_ENDED: return s.Outcome;
  }
  const uint32_t flags = StubConfig.flags;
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
  if (s.SilentMode) {
    s.Outcome = UnzipWithoutDialog();
  } else {
    RegisterMeterClass(instance);
    // Stays so when the dialog cannot be shown (InitDialog sets its own).
    s.Outcome = EXIT_FAILED;
    RunMainDialog(instance);
    WindowsState.mainDialog = nullptr;  // closed: boxes from now on have no owner
  }

  ReleasePassword();
  uint32_t exitCode = s.Outcome;
  if ((flags & CFG_RUN) && exitCode == EXIT_UNZIPPED) exitCode = RunInstallerProgram();
  ReleaseStartupState();
  return exitCode;
}

extern "C" [[noreturn]] void EntryPoint() {
  // Libraries loaded by name come from the system folder, never from the
  // folder that the self-extractor was started from.
  typedef BOOL(WINAPI * SetDirectoriesFn)(DWORD);
  SetDirectoriesFn setDirectories = reinterpret_cast<SetDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDirectories) setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  char* args = CutArguments(CommandLineText());
  const uint32_t exitCode = StubMain(GetModuleHandleA(nullptr), nullptr, args, 0);
  // Whatever the outcome, a temporary unzip folder does not outlive the run.
  if (StartupState.TempFolderMade) RemovePrivateTempFolder();
  ExitProcess(exitCode);
}
