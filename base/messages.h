// The message table: every text the program shows, by number 0 to 51, and
// the main dialog template as item 52. Unpacked once at start-up into
// MessageStore and addressed in place.
#pragma once

// MessageId: MSG_ names for the ids, generated from messages.txt, with
// MSG_MAIN_DIALOG and MESSAGE_COUNT.
#include "message_ids.h"

// Address of item `id` in MessageStore. Valid after UnpackMessages and until
// shutdown; no copy. No range check of `id`, but the walk stays inside the
// store even when its texts are damaged.
char* MessageText(MessageId id);

// The unpacked items, from UnpackMessages until shutdown (null before).
extern char* MessageStore;
