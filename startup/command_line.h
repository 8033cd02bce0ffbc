// The command-line switches: "-info" shows the information text; AUTO and
// NOAUTO (after a minus sign or a slash) turn unattended mode on or off,
// and AUTO may be followed by the folder to unzip into.
//
// The command line is written by whoever starts the program, so nothing in
// it is trusted: the argument text is only read, never rewritten, and a
// folder is copied only once it is known to fit.
#pragma once

// 1 when the argument text holds "-info" anywhere, in exactly this case.
int HasInfoSwitch(const char* args);

enum CommandLineResult : int {
  COMMAND_LINE_OK = 0,
  // A folder after AUTO longer than UNZIP_FOLDER_MAX_TEXT UTF-16 units:
  // refused whole (never cut, which would name another folder), and
  // UnzipFolder is left as it was.
  COMMAND_LINE_FOLDER_TOO_LONG = 1,
};

// Applies AUTO / NOAUTO to AutoMode and a folder after AUTO to UnzipFolder
// (the argument text is UTF-8). The switch words are compared without
// regard to the case of ASCII letters; a folder right after the word
// ("-autoC:\x") keeps its bytes as given. Needs the message table (ids 7
// and 9).
CommandLineResult ParseCommandLine(const char* args);
