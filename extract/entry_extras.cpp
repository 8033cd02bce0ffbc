// The local header's extra field, scanned once per entry.
#include "extract/entry_extras.h"

#include "base/config.h"
#include "codecs/crc32.h"
#include "extract/input.h"
#include "extract/run_state.h"

EntryExtrasRecord EntryExtras;

// The extra field ids read here.
enum : uint32_t { EXTRA_ZIP64 = 0x0001, EXTRA_UNICODE_PATH = 0x7075, EXTRA_AES = 0x9901 };
// A 32-bit size field that says "see the ZIP64 field".
enum : uint32_t { ZIP64_SIZE_MARK = 0xFFFFFFFF };

static uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
static uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
static uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// The ZIP64 field of a local header holds both sizes, uncompressed first,
// whichever of the header's fields is marked (a field of 16 bytes or
// more); a shorter one, as in the central record, holds only the marked
// ones, in the same order.
static void TakeZip64Sizes(const uint8_t* p, uint32_t size) {
  const LocalHeaderRecord& h = RunState.header;
  const bool uncompressedMarked = h.uncompressedSize == ZIP64_SIZE_MARK;
  if (uncompressedMarked || size >= 16) {
    if (size < 8) return;
    if (uncompressedMarked) RunState.uncompressedSize = Le64(p);
    p += 8;
    size -= 8;
  }
  if (h.compressedSize == ZIP64_SIZE_MARK && size >= 8) RunState.dataLeft = Le64(p);
}

// The AES field: version (1 or 2), vendor "AE", strength (1-3), method.
static void TakeAesField(const uint8_t* p, uint32_t size) {
  if (size < 7) return;
  const uint16_t version = Le16(p);
  if (version < 1 || version > 2 || p[2] != 'A' || p[3] != 'E' || p[4] < 1 || p[4] > 3) return;
  EntryExtras.aesVersion = static_cast<uint8_t>(version);
  EntryExtras.aesStrength = p[4];
  EntryExtras.aesMethod = Le16(p + 5);
}

// Takes the first Unicode path field made for the stored name.
static void TakeUnicodePath(const uint8_t* p, uint32_t size) {
  const LocalHeaderRecord& h = RunState.header;
  if (EntryExtras.unicodeName || size < 5 || p[0] != 1) return;
  CrcRegister = 0xFFFFFFFF;
  CrcUpdate(reinterpret_cast<const uint8_t*>(RunState.name), h.nameLength);
  if (~CrcRegister != Le32(p + 1)) return;
  EntryExtras.unicodeName = reinterpret_cast<const char*>(p + 5);
  EntryExtras.unicodeNameLength = size - 5;
}

void ReadEntryExtras() {
  const LocalHeaderRecord& h = RunState.header;
  EntryExtras = EntryExtrasRecord();
  RunState.dataLeft = h.compressedSize;
  RunState.uncompressedSize = h.uncompressedSize;
  // The field is looked at where it waits in the input buffer: its first
  // 2048 bytes are made to wait there, then the whole field is skipped (on
  // a spanned set the skip goes on on the next diskette when the field
  // runs past the end of this one's file). Skipping leaves the bytes in
  // place, and nothing reads the archive before they are looked at. Only
  // the bytes read are looked at.
  uint32_t want = h.extraLength;
  if (want > OUTPUT_WINDOW_SIZE) want = OUTPUT_WINDOW_SIZE;
  const int32_t got = FillAhead(want);
  const uint8_t* p = InputCursor.aheadPos;
  const uint8_t* const end = p + (got > 0 ? got : 0);
  SkipArchiveBytes(h.extraLength);
  // Field by field: id, size, data. A field that claims more bytes than
  // are left ends the scan.
  while (end - p >= 4) {
    const uint32_t id = Le16(p), size = Le16(p + 2);
    p += 4;
    if (size > static_cast<uint32_t>(end - p)) break;
    if (id == EXTRA_ZIP64) {
      EntryExtras.zip64 = 1;
      TakeZip64Sizes(p, size);
    } else if (id == EXTRA_AES) {
      TakeAesField(p, size);
    } else if (id == EXTRA_UNICODE_PATH) {
      TakeUnicodePath(p, size);
    } else if (id == ENTRY_EXTRA_ID && size >= ENTRY_EXTRA_SIZE) {
      EntryExtras.nameOem = p[0] & ENTRY_NAME_OEM;
    }
    p += size;
  }
}
