// Entry names into UTF-8: the flag and the Unicode path extra field, the
// check of a UTF-8 name and the conversion of one in the ANSI code page,
// through the platform seam.
#include "extract/entry_names.h"

#include "codecs/crc32.h"
#include "extract/input.h"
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
  // The extra field is looked at where it waits in the input buffer: its
  // first 2048 bytes are made to wait there, then the whole field is
  // skipped (on a spanned set the skip goes on on the next diskette when
  // the field runs past the end of this one's file). Skipping leaves the
  // bytes in place, and nothing reads the archive before they are looked
  // at. Only the bytes read are looked at.
  uint32_t want = h.extraLength;
  if (want > OUTPUT_WINDOW_SIZE) want = OUTPUT_WINDOW_SIZE;
  int32_t got = FillAhead(want);
  const uint8_t* p = InputCursor.aheadPos;
  uint32_t read = got > 0 ? static_cast<uint32_t>(got) : 0;
  SkipArchiveBytes(h.extraLength);

  // A stored name with a NUL inside converts to a name that ends there,
  // as it would be read unconverted.
  const char* text = name;
  uint32_t length = h.nameLength;
  int isUtf8 = (h.flags & FLAG_UTF8_NAME) != 0;
  if (!isUtf8) {
    // A Unicode path field: id 0x7075, version 1, the CRC-32 of the stored
    // name, then the name in UTF-8. A field that claims more bytes than
    // are left ends the scan.
    const uint8_t* end = p + read;
    while (end - p >= 4) {
      uint32_t id = p[0] | p[1] << 8, size = p[2] | p[3] << 8;
      p += 4;
      if (size > static_cast<uint32_t>(end - p)) break;
      if (id == 0x7075 && size >= 5 && p[0] == 1) {
        CrcRegister = 0xFFFFFFFF;
        CrcUpdate(reinterpret_cast<const uint8_t*>(name), h.nameLength);
        if (~CrcRegister == (p[1] | p[2] << 8 | p[3] << 16 | static_cast<uint32_t>(p[4]) << 24)) {
          text = reinterpret_cast<const char*>(p + 5);
          length = size - 5;
          isUtf8 = 1;
          break;
        }
      }
      p += size;
    }
  }
  // An empty stored name stays as it is, for the path rules to refuse.
  if (!length && text == name) return;
  // The name from a field is held to the limit of a stored one, in bytes.
  // A stored name in the ANSI code page comes out at most NAME_TEXT_SIZE
  // bytes long.
  if (length > NAME_LENGTH_MAX || TextToUtf8(text, length, isUtf8, name, NAME_TEXT_SIZE) < 0) {
    FormatText(StartupState.MessageBuffer, MessageText(MSG_NAME_NOT_REPRESENTABLE), EntryPosition);
    FatalError(StartupState.MessageBuffer);
  }
}
