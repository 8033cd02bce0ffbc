// The command-line switches: "-info" shows the information text; AUTO and
// NOAUTO (after a minus sign or a slash) turn unattended mode on or off,
// and AUTO may be followed by the folder to unzip into.
#pragma once

// 1 when the argument text holds "-info" anywhere, in exactly this case.
int HasInfoSwitch(const char* args);

// Applies AUTO / NOAUTO to AutoMode and a folder after AUTO to UnzipFolder
// (the argument text is UTF-8; the folder is kept to whole characters
// within UNZIP_FOLDER_MAX_TEXT UTF-16 units). Upper-cases the switch word
// in place. Needs the message table (ids 7 and 9).
void ParseCommandLine(char* args);
