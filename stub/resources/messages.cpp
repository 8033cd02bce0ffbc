#include "stub/resources/messages.h"

#include "packed_resources.h"

char* MessageStore;

// The texts lie back to back, each ended by a NUL, and the main dialog
// template follows the last: item id starts after the id-th NUL. Walking
// there (at most the 3.6 KB of texts, for the few texts a run shows) costs
// less image than a table of 53 offsets.
char* MessageText(MessageId id) {
  char* p = MessageStore;
  for (int left = id; left > 0; --left)
    while (*p++) {
    }
  return p;
}
