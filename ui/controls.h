// Control ids of the two dialogs, in one place. The dialog templates are
// built from ui/resources/dialogs.py, which reads its ids from this file,
// so a control is renamed or renumbered here alone. (1 and 2 are the
// system's IDOK and IDCANCEL: Unzip and Close, OK and Cancel.)
#pragma once

enum : int {
  // The main dialog.
  CTL_INTRO = 101,
  CTL_OVERWRITE = 102,
  CTL_EMPTY_LINE = 103,
  CTL_HELP = 104,
  CTL_FOLDER_LABEL = 105,
  CTL_FOLDER = 106,
  CTL_STATUS = 109,
  CTL_HIDDEN_CHECK = 111,
  CTL_ABOUT = 112,
  CTL_RUN_ARCHIVER = 113,
  CTL_BROWSE = 115,
  CTL_METER = 201,
  // The password prompt.
  CTL_PASSWORD_TEXT = 401,
  CTL_PASSWORD = 402,
};
