// The local header's extra field: the fields of it that this program reads.
//
// The builder writes into every local header what the stub needs of its
// entry (the sizes and CRC, a ZIP64 field where the sizes do not fit 32
// bits); the central directory is never read. So everything about an entry
// comes from its local header and the fields below.
#pragma once
#include <stdint.h>

// What the extra field said of the current entry. Filled by ReadEntryExtras.
struct EntryExtrasRecord {
  // A Unicode path field (0x7075, version 1) made for the stored name (its
  // CRC-32 matches): its UTF-8 name, which waits in the input buffer until
  // the next read of the archive. Null when there is none.
  const char* unicodeName;
  uint32_t unicodeNameLength;
  // A ZIP64 field (0x0001) was there: the entry's data descriptor, if any,
  // holds 8-byte sizes.
  int zip64;
  // An AES field (0x9901) with a known version, vendor and strength: its
  // strength (ZipAesStrength), 0 when there was none; its version (1: AE-1,
  // which keeps the CRC, 2: AE-2, which stores 0); the entry's real method.
  uint8_t aesStrength;
  uint8_t aesVersion;
  uint16_t aesMethod;
  // The builder's own field (ENTRY_EXTRA_ID) said the stored name is in the
  // OEM code page (an archive made on DOS or Windows).
  uint8_t nameOem;
};
extern EntryExtrasRecord EntryExtras;

// Called after the local header and the stored name (in the name buffer)
// have been read: reads the extra field through the input buffer (its first
// 2048 bytes are looked at), leaving the archive at the entry's data. Fills
// EntryExtras and takes the entry's sizes into RunState: from the header,
// or from the ZIP64 field where the header holds 0xFFFFFFFF.
void ReadEntryExtras();
