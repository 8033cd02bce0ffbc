// The extraction run and the record walker.
#include "extract/walker.h"

#include <string.h>

#include "codecs/traditional_crypt.h"
#include "codecs/inflate.h"
#include "codecs/lzma_decoder.h"
#include "extract/entry_extras.h"
#include "extract/methods.h"
#include "extract/input.h"
#include "extract/entry_names.h"
#include "extract/output.h"
#include "extract/paths.h"
#include "extract/run_state.h"
#include "extract/spanned.h"
#include "extract/text.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"
#include "base/signatures.h"

RunStateRecord RunState;

// One fixed record of `size` bytes. On a spanned set a short read means the
// diskette's file has ended: the record is read again from the next one
// (`afterSwitchCode` if short again); elsewhere a short read is `shortCode`.
static void ReadRecord(void* record, uint32_t size, ReadErrorCode shortCode, ReadErrorCode afterSwitchCode) {
  if (ReadArchive(record, size) == static_cast<int32_t>(size)) return;
  if (!RunState.spanned) ReportReadError(shortCode);
  // A short read took all that the file had left: nothing waits in the
  // input buffer across the switch.
  SwitchToDisk(static_cast<uint16_t>(RunState.currentDisk + 1), RunState.spannedExeNames);
  if (ReadArchive(record, size) != static_cast<int32_t>(size)) ReportReadError(afterSwitchCode);
}

// Reads a name of `length` bytes into the name buffer; longer than 200 is
// refused (MSG_NAMES_TOO_LONG).
static void ReadRecordName(uint16_t length) {
  if (length > NAME_LENGTH_MAX) FatalError(MessageText(MSG_NAMES_TOO_LONG));
  ReadEntryName(length, RunState.name);
}

static void ReadExact(void* record, uint32_t size, ReadErrorCode code) {
  if (ReadArchive(record, size) != static_cast<int32_t>(size)) ReportReadError(code);
}

static_assert(EXIT_UNZIPPED == 0, "a completed walk returns the recovery point's first pass, 0");

ExitCode RunExtraction() {
  RunState.inRun = 1;
  ForgetKnownFolders();
  // A program held by an earlier run is not this run's.
  ReleaseProgramFile();
  RunState.programHeld = 0;
  EntryPosition = 0;
  RunState.previousPoint = AbortState.RecoveryPoint;
  const ExitCode code = static_cast<ExitCode>(ESTABLISH_RECOVERY_POINT(RunState.recoveryPoint));
  if (code == EXIT_UNZIPPED) {
    ShowBusyCursor(1);
    // Whatever an earlier run read ahead is not where this one starts.
    InputCursor.aheadLeft = 0;
    bool seek = true;
    if (RunState.spanned) {
      SwitchToDisk(1, RunState.spannedExeNames);
      seek = RunState.spannedExeNames != 0;
    }
    // An archive beside the .exe starts at its file's first byte.
    const int64_t start = (StubConfig.flags & CFG_ARCHIVE_BESIDE) ? 0 : StubConfig.archiveStart;
    // A start past the file's end is an I/O error (a seek there succeeds;
    // only the read after it would fail, with a message about the disk).
    if (seek && (FileSeek(RunState.archive, 0, SEEK_FROM_END) < start ||
                 FileSeek(RunState.archive, start, SEEK_FROM_BEGIN) != start))
      FatalError(MessageText(MSG_IO_ERROR));
    WalkRecords();
  } else {
    // The decoder may have been left in the middle of a block.
    ReleaseBlockTables();
    if (METHOD_LZMA_LINKED) LzmaRelease();
    if (RunState.output) {
      // The partly written file stays on disk as far as it was written:
      // with the windows that passed their cancel poll and wait for their
      // write (extract/output.h), whatever the outcome of that write. (A
      // write of 0 bytes leaves the file as it is.)
      FileWrite(RunState.output, OutputWindow.pendingFrom, OutputWindow.pendingCount);
      FileClose(RunState.output);
      RunState.output = 0;
    }
  }
  // LZMA's window is kept from entry to entry, not from run to run.
  if (METHOD_LZMA_LINKED) LzmaRelease();
  ShowBusyCursor(0);
  RunState.inRun = 0;
  AbortState.RecoveryPoint = RunState.previousPoint;
  return code;
}

void WalkRecords() {
  for (;;) {
    uint8_t sig[SIGNATURE_SIZE];
    ReadRecord(sig, SIGNATURE_SIZE, READ_ERROR_SIGNATURE, READ_ERROR_SIGNATURE_NEXT_DISK);
    if (!memcmp(sig, LocalHeaderSignature, SIGNATURE_SIZE)) {
      ReadLocalEntry();
    } else if (!memcmp(sig, DataDescriptorSignature, SIGNATURE_SIZE)) {
      if (!RunState.spanned) FatalError(MessageText(MSG_INVALID_HEADER));
    } else if (!memcmp(sig, CentralHeaderSignature, SIGNATURE_SIZE)) {
      if (RunState.spanned) return;
      SkipCentralRecord();
    } else if (!memcmp(sig, EndRecordSignature, SIGNATURE_SIZE)) {
      ReadEndRecord();
      return;
    } else if (!memcmp(sig, Zip64EndRecordSignature, SIGNATURE_SIZE)) {
      SkipZip64EndRecord();
    } else if (!memcmp(sig, Zip64LocatorSignature, SIGNATURE_SIZE)) {
      SkipArchiveBytes(ZIP64_LOCATOR_SIZE);
    } else if (!memcmp(sig, SpanningMarkerSignature, SIGNATURE_SIZE)) {
      // A single-segment marker: nothing to do.
    } else if (!RunState.spanned) {
      FatalError(MessageText(MSG_INVALID_HEADER));
    }
  }
}

// The bytes of the current entry's data that are not its compressed
// data: the traditional encryption header, or AES's salt, verifier and
// code. 0 for an entry that is not encrypted.
static uint32_t EncryptionOverhead() {
  if (!RunState.entryEncrypted) return 0;
  if (RunState.header.method != METHOD_AES) return ENCRYPTION_HEADER_SIZE;
  return ZipAesSaltBytes(EntryExtras.aesStrength) + ZIP_AES_VERIFIER_BYTES + ZIP_AES_CODE_BYTES;
}

void ReadLocalEntry() {
  LocalHeaderRecord& h = RunState.header;  // packed: fields are read by value
  ReadRecord(&h, sizeof h, READ_ERROR_LOCAL_HEADER, READ_ERROR_LOCAL_HEADER_NEXT_DISK);
  RunState.entryEncrypted = (h.flags & FLAG_ENCRYPTED) != 0;
  RunState.hasDescriptor = (h.flags & FLAG_DESCRIPTOR) != 0;
  ReadRecordName(h.nameLength);
  // The extra field is read here: the sizes of a ZIP64 entry, an AES
  // entry's field, and a UTF-8 name, turned into the ANSI code page before
  // the checks see it.
  ReadEntryExtras();
  ResolveEntryName();
  // Nothing of an entry is written before its name has passed the checks.
  CheckEntryName();

  const char* name = RunState.name;
  uint32_t length = TextLength(name);
  if (length && IsSeparator(name[length - 1])) {
    CreateEntryFolders();
    if (RunState.uncompressedSize == 0) SkipArchiveBytes(RunState.dataLeft);
  } else {
    // An AES entry without its field, or of a strength not known, is one
    // that this program cannot decrypt.
    if (h.method == METHOD_AES && (!RunState.entryEncrypted || !EntryExtras.aesStrength))
      FatalError(MessageText(MSG_UNSUPPORTED_METHOD));
    // An encrypted entry shorter than its own encryption header (and AES's
    // code) is damaged: the run ends before any folder or file of the
    // entry is made.
    const uint32_t overhead = EncryptionOverhead();
    if (RunState.dataLeft < overhead) ReportReadError(READ_ERROR_ENCRYPTION_HEADER);
    // The password is checked before anything of the entry is made: a
    // wrong one leaves nothing behind, not even the entry's folders.
    if (RunState.entryEncrypted && !CheckEncryptionHeader())
      FatalError(MessageText(RunState.password ? MSG_WRONG_PASSWORD : MSG_NO_PASSWORD));
    PrefixUnzipFolder();
    CreateEntryFolders();
    if (!ConfirmOverwrite()) {
      SkipArchiveBytes(RunState.dataLeft);
      if (h.method == METHOD_AES) SkipArchiveBytes(ZIP_AES_CODE_BYTES);
    } else {
      ExtractEntry();
    }
  }
  if (RunState.hasDescriptor) SkipArchiveBytes(EntryExtras.zip64 ? ZIP64_DESCRIPTOR_SIZE : DESCRIPTOR_SIZE);
}

void SkipCentralRecord() {
  uint8_t record[CENTRAL_HEADER_SIZE];
  ReadExact(record, sizeof record, READ_ERROR_CENTRAL_HEADER);
  ReadRecordName(static_cast<uint16_t>(record[24] | record[25] << 8));
  SkipArchiveBytes(static_cast<uint32_t>(record[26] | record[27] << 8));
  SkipArchiveBytes(static_cast<uint32_t>(record[28] | record[29] << 8));
}

void ReadEndRecord() {
  uint8_t record[END_RECORD_SIZE];
  ReadExact(record, sizeof record, READ_ERROR_END_RECORD);
  SkipArchiveBytes(static_cast<uint32_t>(record[16] | record[17] << 8));
}

void SkipZip64EndRecord() {
  uint8_t size[ZIP64_END_SIZE_FIELD];
  ReadExact(size, sizeof size, READ_ERROR_END_RECORD);
  uint64_t count = 0;
  for (int i = ZIP64_END_SIZE_FIELD; i--;) count = count << 8 | size[i];
  SkipArchiveBytes(count);
}

// The password as AES's keys are derived from it: UTF-8, as other tools
// derive them (the typed text is in the ANSI code page). A password that
// does not convert is used as it is.
static uint32_t AesPasswordText(char* out, uint32_t size) {
  const char* password = RunState.password;
  const uint32_t length = TextLength(password);
  int32_t n = TextToUtf8(password, length, TEXT_ANSI, out, size);
  if (n >= 0) return static_cast<uint32_t>(n);
  if (length >= size) return 0;
  TextCopy(out, password);
  return length;
}

int CheckEncryptionHeader() {
  if (!RunState.password) return 0;
  if (RunState.header.method == METHOD_AES) {
    // Salt and verifier; EncryptionOverhead bytes are there (ReadLocalEntry).
    uint8_t head[ZIP_AES_MAX_SALT_BYTES + ZIP_AES_VERIFIER_BYTES];
    const uint32_t saltBytes = ZipAesSaltBytes(EntryExtras.aesStrength);
    ReadExact(head, saltBytes + ZIP_AES_VERIFIER_BYTES, READ_ERROR_ENCRYPTION_HEADER);
    RunState.dataLeft -= saltBytes + ZIP_AES_VERIFIER_BYTES + ZIP_AES_CODE_BYTES;
    char text[AES_PASSWORD_TEXT_SIZE];
    const uint32_t length = AesPasswordText(text, sizeof text);
    ZipAesBegin(&RunState.aes, EntryExtras.aesStrength, text, length, head);
    WipeText(text, sizeof text);
    return ZipAesCheckVerifier(&RunState.aes, head + saltBytes) == ZIP_AES_OK;
  }
  uint8_t head[ENCRYPTION_HEADER_SIZE];
  ReadExact(head, sizeof head, READ_ERROR_ENCRYPTION_HEADER);
  // ReadLocalEntry has refused a size below the header's own, so the count
  // of bytes left never wraps around.
  RunState.dataLeft -= ENCRYPTION_HEADER_SIZE;
  InitKeys(RunState.password);
  DecryptBuffer(head, sizeof head);
  uint8_t check = RunState.hasDescriptor ? static_cast<uint8_t>(RunState.header.time >> 8)
                                         : static_cast<uint8_t>(RunState.header.crc32 >> 24);
  return head[ENCRYPTION_HEADER_SIZE - 1] == check;
}
