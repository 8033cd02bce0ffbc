// UTF-8 entry names: the flag and the Unicode path extra field, and the
// conversion into the ANSI code page through the platform seam.
#include "extract/names.h"

#include "codecs/crc32.h"
#include "extract/input.h"
#include "extract/run_state.h"
#include "codecs/stream.h"
#include "stub/abort.h"
#include "stub/globals.h"
#include "stub/resources/messages.h"

uint32_t EntryPosition;

enum : uint32_t { FLAG_UTF8_NAME = 0x800 };
// A character that an ANSI code page holds takes at most three bytes in
// UTF-8 for each byte it takes there.
static_assert(static_cast<uint32_t>(UTF8_CONVERT_MAX) >= 3 * NAME_LENGTH_MAX,
              "every UTF-8 name that can come out at 200 bytes is converted");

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
  const char* utf8 = name;
  uint32_t length = h.nameLength;
  if (!(h.flags & FLAG_UTF8_NAME)) {
    // A Unicode path field: id 0x7075, version 1, the CRC-32 of the stored
    // name, then the name in UTF-8. A field that claims more bytes than
    // are left ends the scan.
    const uint8_t* end = p + read;
    for (;;) {
      if (end - p < 4) return;
      uint32_t id = p[0] | p[1] << 8, size = p[2] | p[3] << 8;
      p += 4;
      if (size > static_cast<uint32_t>(end - p)) return;
      if (id == 0x7075 && size >= 5 && p[0] == 1) {
        CrcRegister = 0xFFFFFFFF;
        CrcUpdate(reinterpret_cast<const uint8_t*>(name), h.nameLength);
        if (~CrcRegister == (p[1] | p[2] << 8 | p[3] << 16 | static_cast<uint32_t>(p[4]) << 24)) {
          utf8 = reinterpret_cast<const char*>(p + 5);
          length = size - 5;
          break;
        }
      }
      p += size;
    }
  }
  // A name of more than UTF8_CONVERT_MAX bytes fails the conversion: it
  // cannot come out at NAME_LENGTH_MAX bytes or less.
  bool refused = ConvertUtf8Name(utf8, length, name, NAME_LENGTH_MAX + 1) < 0;
  // The path rules read every "\" byte as a separator, also the second byte
  // of a double-byte character.
  for (const char* c = name; !refused && *c;) {
    const char* next = NextCharacter(c);
    refused = next - c > 1 && next[-1] == '\\';
    c = next;
  }
  if (refused) {
    FormatText(StartupState.MessageBuffer, MessageText(MSG_NAME_NOT_REPRESENTABLE), EntryPosition);
    FatalError(StartupState.MessageBuffer);
  }
}
