// One extraction run on the host, over the same core as the stub: the
// walker, the entry output, the path rules and the input reader, with the
// host side of the platform seam standing in for Windows.
//
// Used by the `unsfx` front end and by the builder's `--test` mode.
#pragma once

#include "base/exit_code.h"

enum HostOverwrite : int {
  HOST_OVERWRITE_ASK = 0,   // ask on the terminal (stdin); no terminal: No
  HOST_OVERWRITE_ALL = 1,   // overwrite existing files without a question
  HOST_OVERWRITE_NONE = 2,  // keep existing files (answer No every time)
};

struct HostRunOptions {
  // A self-extractor (the configuration block is found by its marker) or a
  // plain .zip file (no marker: the archive starts at offset 0).
  const char* archivePath = nullptr;
  // Folder to unzip into; null or empty: the current folder. (The folder
  // that the self-extractor's header strings name is a Windows path and is
  // not used on the host.)
  const char* outputFolder = nullptr;
  // Password for encrypted entries; null: none.
  const char* password = nullptr;
  // Extract every entry and check its CRC, but write nothing.
  bool testOnly = false;
  int overwrite = HOST_OVERWRITE_ASK;
  // Print each file as it is written (or tested) on stdout.
  bool listFiles = true;
  // Print the error texts that the stub would show in a box on stderr.
  bool printErrors = true;
  // Tests: answers every message box instead of the terminal (and sees the
  // error texts); null: the answers above.
  int (*answerBox)(const char* text, const char* caption, unsigned flags) = nullptr;
  // Tests: the meter counts as shown from the start (its moves reach
  // HostUser.meterPosition).
  bool meterShown = false;
  // Tests: runs over the same start-up, as pressing Unzip again does; the
  // result and the file count are the last run's.
  int runs = 1;
  // Tests: installer mode (CFG_RUN) with this command as header string 2,
  // as a self-extractor made with --run carries it; RunState.programHeld
  // then tells after the run whether PROGRAM was written and held.
  const char* runCommand = nullptr;
  // Told the path of every file as it is created (or, in a test run, would
  // be), with `context`; null: nobody is told.
  void (*fileSeen)(const char* path, void* context) = nullptr;
  void* context = nullptr;
};

// HostRunExtraction's own code, after the self-extractor's exit codes
// (EXIT_STOPPED is the highest): no run was started (a path or the folder
// too long for the stub's buffers, or a file that cannot be opened here).
constexpr int HOST_RUN_NO_INPUT = EXIT_STOPPED + 1;

// Runs the stub's start-up and RunExtraction over the archive. Returns the
// exit code that the self-extractor would end with (base/exit_code.h: a
// start-up abort's code, or the last run's result), or HOST_RUN_NO_INPUT;
// `filesDone` (if given) receives the count of files extracted.
int HostRunExtraction(const HostRunOptions& options, int* filesDone = nullptr);
