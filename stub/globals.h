// Process-wide state created at start-up and read across the subsystems.
// Window-system handles are kept as opaque pointers so that the portable
// core (also built on the host) can hold them.
#pragma once
#include <stdint.h>

#include "stub/exit_code.h"

enum : uint32_t {
  SELF_PATH_SIZE = 264,
  MESSAGE_BUFFER_SIZE = 500,
};

struct StartupStateRecord {
  char SelfPath[SELF_PATH_SIZE];  // the program's own file: also the archive
  char UnzipFolder[264];          // header string 1, then the command line
  char RunCommand[261];           // header string 2 with CFG_RUN, else empty
  char* CaptionText;              // 65 bytes
  char* InfoText;                 // 512 bytes
  char* StartPrompt;              // 514-byte block, or null
  char* MessageBuffer;            // 500 bytes, shared formatting buffer
  void* DialogFont;               // far-east dialog font, or null
  int UseDialogFont;
  void* WaitCursor;
  void* ArrowCursor;
  void* shellModule;              // Shell32, loaded by name, or null
  void* SHBrowseForFolderFn;      // each may be null
  void* SHGetMallocFn;
  void* SHGetPathFromIDListFn;
  int NewShell;
  int AutoMode;
  int OverwriteWithoutPrompt;
  // What the process ends with once the main dialog has closed: the last
  // Unzip's outcome; EXIT_STOPPED until Unzip is pressed.
  ExitCode exitCode;
  void* instance;                 // the stub's module instance
  int TempFolderMade;             // 1: UnzipFolder is ours to remove (CFG_TEMP)
};
extern StartupStateRecord StartupState;
