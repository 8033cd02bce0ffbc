// Entry names into UTF-8: the flag and the Unicode path extra field, the
// check of a UTF-8 name and the conversion of one in the ANSI or OEM code
// page,
// through the platform seam.
#include "extract/entry_names.h"

#include "extract/entry_extras.h"
#include "extract/run_state.h"
#include "base/abort.h"
#include "base/globals.h"
#include "base/messages.h"

uint32_t EntryPosition;

enum : uint32_t { FLAG_UTF8_NAME = 0x800 };

void ResolveEntryName() {
  ++EntryPosition;
  const LocalHeaderRecord& h = RunState.header;
  char* name = RunState.name;
  // A stored name with a NUL inside converts to a name that ends there,
  // as it would be read unconverted.
  const char* text = name;
  uint32_t length = h.nameLength;
  // UTF-8 by the flag or from a Unicode path field; else the OEM code page
  // where the builder marked the name so, the ANSI code page otherwise.
  int encoding = (h.flags & FLAG_UTF8_NAME) ? TEXT_UTF8 : EntryExtras.nameOem ? TEXT_OEM : TEXT_ANSI;
  if (encoding != TEXT_UTF8 && EntryExtras.unicodeName) {
    text = EntryExtras.unicodeName;
    length = EntryExtras.unicodeNameLength;
    encoding = TEXT_UTF8;
  }
  // An empty stored name stays as it is, for the path rules to refuse.
  if (!length && text == name) return;
  // The name from a field is held to the limit of a stored one, in bytes.
  // A stored name in the ANSI code page comes out at most NAME_TEXT_SIZE
  // bytes long.
  if (length > NAME_LENGTH_MAX || TextToUtf8(text, length, encoding, name, NAME_TEXT_SIZE) < 0) {
    FormatText(StartupState.MessageBuffer, MessageText(MSG_NAME_NOT_REPRESENTABLE), EntryPosition);
    FatalError(StartupState.MessageBuffer);
  }
}
