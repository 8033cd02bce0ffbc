// The record layouts that the walker reads and the state that one
// extraction run shares with the output, path and input code.
#pragma once
#include <stdint.h>

#include "codecs/sha1.h"
#include "codecs/zip_aes.h"
#include "extract/name_rules.h"
#include "platform/platform.h"
#include "base/abort.h"
#include "base/globals.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "archive records are read straight into little-endian records");

// The 26 bytes after a local file header signature.
#pragma pack(push, 1)
struct LocalHeaderRecord {
  uint16_t versionNeeded;
  uint16_t flags;   // bit 0: encrypted; bit 3: data descriptor follows
  uint16_t method;  // extract/methods.h; 99: AES, the real one in its field
  uint16_t time;    // DOS time
  uint16_t date;    // DOS date
  uint32_t crc32;
  uint32_t compressedSize;    // 0xFFFFFFFF: in the ZIP64 field
  uint32_t uncompressedSize;  // 0xFFFFFFFF: in the ZIP64 field
  uint16_t nameLength;
  uint16_t extraLength;
};
#pragma pack(pop)
static_assert(sizeof(LocalHeaderRecord) == 26, "local header is 26 bytes");

enum : uint32_t {
  // An entry name in UTF-8: a stored name in the ANSI code page takes at
  // most one UTF-16 unit, so UTF8_UNIT_BYTES bytes, for each of its bytes.
  NAME_TEXT_SIZE = UTF8_UNIT_BYTES * NAME_LENGTH_MAX + 1,
  // The name buffer: the entry name, then its full output path (unzip
  // folder, separator, name), in UTF-8. A longer path is refused.
  NAME_BUFFER_SIZE = 1024,
  CENTRAL_HEADER_SIZE = 42,
  END_RECORD_SIZE = 18,
  DESCRIPTOR_SIZE = 16,
  ZIP64_DESCRIPTOR_SIZE = 24,  // the sizes in 8 bytes each
  ENCRYPTION_HEADER_SIZE = 12,
  // The ZIP64 end record's own size field, after its signature.
  ZIP64_END_SIZE_FIELD = 8,
  ZIP64_LOCATOR_SIZE = 16,
  // A password in UTF-8, for AES: the typed text in the ANSI code page
  // (at most 254 characters) takes at most UTF8_UNIT_BYTES bytes a byte.
  AES_PASSWORD_TEXT_SIZE = UTF8_UNIT_BYTES * 256 + 1,
  // Unzip folder, separator and a name read as is.
  FOLDERS_WORK_SIZE = UNZIP_FOLDER_TEXT_SIZE + NAME_BUFFER_SIZE,
};
static_assert(NAME_BUFFER_SIZE >= NAME_TEXT_SIZE, "every converted name fits the name buffer");
static_assert(static_cast<uint32_t>(NAME_FOLD_SIZE) >= NAME_BUFFER_SIZE, "every name of the name buffer can be folded");
static_assert(static_cast<uint32_t>(FOLDERS_WORK_SIZE) <= PATH_TEXT_SIZE, "the file functions take every work path");

enum : uint16_t { FLAG_ENCRYPTED = 0x1, FLAG_DESCRIPTOR = 0x8 };

struct RunStateRecord {
  int inRun;                           // 1 while RunExtraction runs
  RecoveryPointRecord recoveryPoint;   // the run's own point
  RecoveryPointRecord* previousPoint;  // restored when the run returns
  FileHandle archive;                  // the archive file, for the program's life
  FileHandle output;                   // the entry being written; 0: none
  LocalHeaderRecord header;            // the current local header
  // The entry's sizes, from the header or its ZIP64 field. dataLeft is the
  // count of the entry's data bytes not yet read: the compressed size at
  // first, less the encryption header and AES's salt, verifier and code
  // once they are taken apart, counted down as the data is read.
  uint64_t dataLeft;
  uint64_t uncompressedSize;
  // The output bytes the entry may still write: its uncompressed size at
  // first, counted down as the decoder hands bytes over.
  uint64_t outputLeft;
  int entryEncrypted;
  int hasDescriptor;
  // An AES entry's keys and code (EntryExtras.aesStrength not 0).
  ZipAesRecord aes;
  char name[NAME_BUFFER_SIZE];        // entry name, then its full output path (UTF-8)
  char outputName[NAME_BUFFER_SIZE];  // the file named in messages
  int filesDone;
  // Installer mode: this run wrote PROGRAM, and the file is held unchanged
  // since (HoldProgramFile). Cleared at the start of every run.
  int programHeld;
  // Installer mode, while the current entry is PROGRAM: the digest of what
  // was written to it, which the held file must have.
  int programEntry;
  Sha1Record programDigest;
  uint16_t currentDisk;  // 1 at start
  int spanned;           // CFG_SPANNED
  int spannedExeNames;   // CFG_SPANNED_EXE_NAMES
  const char* password;  // null: none given
  // The folder part (with its last separator) of the last output path
  // whose folders were all found or created in this run: the next path in
  // the same folder is not looked up again (CreateEntryFolders). Emptied
  // at the start of every run and whenever the user had time to change
  // the disk (a question or a diskette prompt).
  char knownFolder[FOLDERS_WORK_SIZE];
};
extern RunStateRecord RunState;
