// The extraction run and the record walker.
#include "extract/walker.h"

#include <string.h>

#include "codecs/traditional_crypt.h"
#include "codecs/inflate.h"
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
static void ReadRecord(void* record, uint32_t size, ReadErrorCode shortCode,
                       ReadErrorCode afterSwitchCode) {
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
    uint32_t start = StubConfig.archiveStart;
    if (seek && (start > 0x7FFFFFFF ||
                 FileSeek(RunState.archive, static_cast<int32_t>(start), SEEK_FROM_BEGIN) !=
                     static_cast<int32_t>(start)))
      FatalError(MessageText(MSG_IO_ERROR));
    WalkRecords();
  } else {
    // The decoder may have been left in the middle of a block.
    ReleaseBlockTables();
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
    } else if (!memcmp(sig, SpanningMarkerSignature, SIGNATURE_SIZE)) {
      // A single-segment marker: nothing to do.
    } else if (!RunState.spanned) {
      FatalError(MessageText(MSG_INVALID_HEADER));
    }
  }
}

void ReadLocalEntry() {
  LocalHeaderRecord& h = RunState.header;  // packed: fields are read by value
  ReadRecord(&h, sizeof h, READ_ERROR_LOCAL_HEADER, READ_ERROR_LOCAL_HEADER_NEXT_DISK);
  RunState.entryEncrypted = (h.flags & FLAG_ENCRYPTED) != 0;
  RunState.hasDescriptor = (h.flags & FLAG_DESCRIPTOR) != 0;
  ReadRecordName(h.nameLength);
  // The extra field is read here: a UTF-8 name is turned into the ANSI
  // code page before the checks see it.
  ResolveEntryName();
  // Nothing of an entry is written before its name has passed the checks.
  CheckEntryName();

  const char* name = RunState.name;
  uint32_t length = TextLength(name);
  if (length && IsSeparator(name[length - 1])) {
    CreateEntryFolders();
    if (h.uncompressedSize == 0 && h.compressedSize > 0) SkipArchiveBytes(h.compressedSize);
  } else {
    // An encrypted entry shorter than its own encryption header is damaged:
    // the run ends before any folder or file of the entry is made.
    if (RunState.entryEncrypted && h.compressedSize < ENCRYPTION_HEADER_SIZE)
      ReportReadError(READ_ERROR_ENCRYPTION_HEADER);
    PrefixUnzipFolder();
    CreateEntryFolders();
    if (!ConfirmOverwrite()) {
      SkipArchiveBytes(h.compressedSize);
    } else {
      if (RunState.entryEncrypted && !CheckEncryptionHeader())
        FatalError(MessageText(RunState.password ? MSG_WRONG_PASSWORD : MSG_NO_PASSWORD));
      ExtractEntry();
    }
  }
  if (RunState.hasDescriptor) SkipArchiveBytes(DESCRIPTOR_SIZE);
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

int CheckEncryptionHeader() {
  if (!RunState.password) return 0;
  uint8_t head[ENCRYPTION_HEADER_SIZE];
  ReadExact(head, sizeof head, READ_ERROR_ENCRYPTION_HEADER);
  // ReadLocalEntry has refused a size below the header's own, so the count
  // of bytes left never wraps around.
  RunState.header.compressedSize -= ENCRYPTION_HEADER_SIZE;
  InitKeys(RunState.password);
  DecryptBuffer(head, sizeof head);
  uint8_t check = RunState.hasDescriptor ? static_cast<uint8_t>(RunState.header.time >> 8)
                                         : static_cast<uint8_t>(RunState.header.crc32 >> 24);
  return head[ENCRYPTION_HEADER_SIZE - 1] == check;
}
