// The command-line switches: "-info" shows the information text; AUTO and
// NOAUTO (after a minus sign or a slash) turn unattended mode on or off,
// and AUTO may be followed by the folder to unzip into; SILENT is AUTO with
// no window and no box at all, and LOG names the file that a silent run
// writes what it would have shown into:
//
//   [-log FILE] -auto [FOLDER]       [-log FILE] -noauto
//   [-log FILE] -silent [-log FILE] [FOLDER]
//
// FILE and FOLDER are quoted, or FILE runs to the next blank and FOLDER to
// the end of the text. Only the first switch after a LOG switch is looked
// at.
//
// The command line is written by whoever starts the program, so nothing in
// it is trusted: the argument text is only read, never rewritten, and a
// folder is copied only once it is known to fit.
#pragma once

// 1 when the argument text holds "-info" anywhere, in exactly this case.
int HasInfoSwitch(const char* args);

enum CommandLineResult : int {
  COMMAND_LINE_OK = 0,
  // A folder after AUTO or SILENT, or a LOG file, longer than
  // UNZIP_FOLDER_MAX_TEXT UTF-16 units: refused whole (never cut, which
  // would name another one), and UnzipFolder and LogPath are left as they
  // were.
  COMMAND_LINE_FOLDER_TOO_LONG = 1,
};

// What must be known before anything can show a box: SILENT (which sets
// SilentMode and AutoMode) and the LOG file (LogPath). Reads the words from
// the program, not from the message table, which is not unpacked yet.
CommandLineResult ScanSilentSwitches(const char* args);

// Applies AUTO / NOAUTO / SILENT to AutoMode and SilentMode and a folder
// after AUTO or SILENT to UnzipFolder (the argument text is UTF-8). The
// switch words are compared without regard to the case of ASCII letters; a
// folder right after the word ("-autoC:\x") keeps its bytes as given.
// Needs the message table (MSG_AUTO and MSG_NOAUTO).
CommandLineResult ParseCommandLine(const char* args);
