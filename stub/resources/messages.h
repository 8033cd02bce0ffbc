// The message table: every text the program shows, by number 0 to 51, and
// the main dialog template as item 52. Unpacked once at start-up into
// MessageStore and addressed in place.
#pragma once

enum : int {
  MESSAGE_COUNT = 53,
  MSG_MAIN_DIALOG = 52,  // the main dialog template
};

// Address of item `id` in MessageStore. Valid after UnpackMessages and until
// shutdown; no range check, no copy.
char* MessageText(int id);

// The unpacked items, from UnpackMessages until shutdown (null before).
extern char* MessageStore;
