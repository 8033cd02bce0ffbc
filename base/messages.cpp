#include "base/messages.h"

char* MessageStore;

// The texts lie back to back, each ended by a NUL, and the main dialog
// template follows the last: item id starts after the id-th NUL. Walking
// there (at most the 3.6 KB of texts, for the few texts a run shows) costs
// less image than a table of 53 offsets.
//
// The walk never passes the end of the texts: a damaged store (possible
// only when the image CRC is not checked) gives wrong texts, never a read
// outside it. An item starts at most at TEXT_PART_LENGTH, so the main
// dialog template's 1024 bytes still lie inside the store, and every text
// ends at the latest at the store's last byte, which UnpackMessages keeps
// a NUL.
char* MessageText(MessageId id) {
  char* p = MessageStore;
  char* const end = MessageStore + TEXT_PART_LENGTH;
  for (int left = id; left > 0; --left)
    while (p < end && *p++) {
    }
  return p;
}
