// The command-line switches: "-info" shows the information text; AUTO and
// NOAUTO (after a minus sign or a slash) turn unattended mode on or off,
// and AUTO may be followed by the folder to unzip into.
#pragma once

// 1 when the argument text holds "-info" anywhere, in exactly this case.
int HasInfoSwitch(const char* args);

// Applies AUTO / NOAUTO to AutoMode and a folder after AUTO to UnzipFolder
// (kept within UNZIP_FOLDER_MAX_TEXT characters). Upper-cases the switch
// word in place. Needs the message table (ids 7 and 9).
void ParseCommandLine(char* args);
