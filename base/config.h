// The configuration block that the builder patches into the stub's data,
// its flag bits, and the limits of the header-strings block. Shared by the
// stub and the builder.
#pragma once
#include <stdint.h>

#pragma pack(push, 1)
struct StubConfigRecord {
  uint8_t marker[8];         // CONFIG_MARKER
  uint32_t imageCrc;         // CRC-32 of the covered stretch; 0: not checked
  uint32_t archiveStart;     // offset of the first local header
  uint32_t headerOffset;     // offset of the header strings; 0: none
  uint32_t endRecordOffset;  // offset of the end record; 0: not tested (low 32 bits)
  uint32_t totalSize;        // sum of the entries' uncompressed sizes (low 32 bits)
  uint32_t flags;            // ConfigFlags
  // The high 32 bits of endRecordOffset and totalSize, for archives and
  // contents over 4 GiB (ConfigEndRecordOffset, ConfigTotalSize). Zero in
  // self-extractors made before them, which is what they meant.
  uint32_t endRecordOffsetHigh;
  uint32_t totalSizeHigh;
  uint8_t reserved1[2];   // zero
  uint16_t complete;      // 0: incomplete self-extractor; builder: 0xFFFF
  uint8_t reserved2[10];  // u32 8, then zeros
  uint32_t entryPoint;    // AddressOfEntryPoint the PE header must hold
  uint8_t reserved3[2];   // zero
};
#pragma pack(pop)
static_assert(sizeof(StubConfigRecord) == 60, "StubConfig is 60 packed bytes");

// "KBL", 0x01, "sfx", 0x02
#define CONFIG_MARKER_BYTES 0x4B, 0x42, 0x4C, 0x01, 0x73, 0x66, 0x78, 0x02
enum : uint32_t { CONFIG_MARKER_SIZE = 8 };

enum ConfigFlags : uint32_t {
  CFG_OVERWRITE = 0x2,
  CFG_HAS_CAPTION = 0x10,
  CFG_PASSWORD = 0x100,
  CFG_AUTO = 0x200,
  CFG_CRC_SKIPS_PE_HEADER = 0x800,
  CFG_SPANNED = 0x1000,
  CFG_SPANNED_EXE_NAMES = 0x8000,
  CFG_CAPTION_AS_TITLE = 0x40000,
  CFG_PROMPT_BUTTONS = 0x80000,
  CFG_PROMPT_OK_CANCEL = 0x100000,
  // Installer mode: after a successful unzip, run the program named by
  // header string 2 in the unzip folder and end with its exit code.
  CFG_RUN = 0x200000,
  // With CFG_RUN: unzip into a new private folder under the user's
  // temporary folder, without asking, and remove it after the program.
  CFG_TEMP = 0x400000,
  // Silent by default, as if started with -silent: no window and no box.
  CFG_SILENT = 0x800000,
  // The files written get no Mark-of-the-Web, whatever zone the
  // self-extractor came from.
  CFG_NO_ZONE_MARK = 0x1000000,
  // The archive is not in the .exe but beside it: the file of the same
  // name with the extension .zip (OUT.zip next to OUT.exe), from its
  // first byte on; endRecordOffset counts in that file. archiveStart
  // still ends what the .exe holds (the image CRC's stretch, the header
  // strings). For archives that a PE file cannot hold.
  CFG_ARCHIVE_BESIDE = 0x2000000,
};

// The extra field that the builder puts into each local header of the
// archive for the stub (a private id: other readers step over it, as over
// any extra field they do not know), with what the stub cannot read from a
// local header otherwise, which only the central record tells:
//   byte 0  ENTRY_NAME_OEM when the stored name is in the OEM code page (an
//           archive made on DOS or Windows, the name without the UTF-8 flag
//           and without a Unicode path field), else 0
//   byte 1  the entry's DOS attributes; the stub restores DOS_READ_ONLY
enum : uint16_t { ENTRY_EXTRA_ID = 0x7454, ENTRY_EXTRA_SIZE = 2 };
enum : uint8_t { ENTRY_NAME_OEM = 0x01, DOS_READ_ONLY = 0x01 };

// Header strings: the block's largest size and each destination's size
// (longest text plus the NUL).
enum : uint32_t {
  HEADER_STRINGS_MAX = 1256,
  UNZIP_FOLDER_SIZE = 264,  // string 1: at most 260 characters are used
  UNZIP_FOLDER_MAX_TEXT = 260,
  RUN_COMMAND_SIZE = 261,  // string 2 (with CFG_RUN): at most 260 characters
  RUN_COMMAND_MAX_TEXT = 260,
  START_PROMPT_SIZE = 514,  // string 3: at most 513 characters
  CAPTION_TEXT_SIZE = 65,   // string 4: at most 64 characters
  INFO_TEXT_SIZE = 512,     // string 5: at most 511 characters
};

// The stretch covered by the image CRC starts here when
// CFG_CRC_SKIPS_PE_HEADER is set: e_lfanew + PE signature, file header and
// a PE32 optional header with 16 data directories.
enum : uint32_t { PE_HEADERS_SKIPPED = 248 };

extern StubConfigRecord StubConfig;

// The 64-bit values of the split fields.
inline uint64_t ConfigEndRecordOffset() {
  return static_cast<uint64_t>(StubConfig.endRecordOffsetHigh) << 32 | StubConfig.endRecordOffset;
}
inline uint64_t ConfigTotalSize() {
  return static_cast<uint64_t>(StubConfig.totalSizeHigh) << 32 | StubConfig.totalSize;
}
