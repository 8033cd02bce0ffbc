// The archive input reader: the archive file, exact reads of names and
// fixed records, and the entry's data as the decoders' source.
#pragma once
#include <stdint.h>

#include "codecs/codec.h"

// The size of one output window (the unit of progress, CRC and cancel
// poll, extract/output.h) and of one read of the archive, and what their
// buffers are allocated with. Each read of the archive is a system call,
// which costs more than moving its bytes: under Wine a 200 MB stored entry
// took 0.52 s in reads of 2048 bytes, 0.31 s in reads of 32 KiB.
enum : uint32_t {
  OUTPUT_WINDOW_SIZE = 2048,
  IO_BUFFER_ALLOC = 2068,
  INPUT_READ_SIZE = 32768,
  INPUT_BUFFER_ALLOC = INPUT_READ_SIZE + (IO_BUFFER_ALLOC - OUTPUT_WINDOW_SIZE),
};

// The one buffer that the archive is read through: records, names and
// entry data.
struct InputCursorRecord {
  uint8_t* buffer;  // INPUT_BUFFER_ALLOC bytes, INPUT_READ_SIZE of them used
  // Archive bytes read ahead into the buffer and not yet taken by anybody
  // (records, names, entry data): aheadLeft of them from aheadPos on. The
  // archive file stands that many bytes further on than the walker.
  uint8_t* aheadPos;
  uint32_t aheadLeft;
};
extern InputCursorRecord InputCursor;

// The current entry's data, as the source that its decoder pulls from
// (codecs/codec.h). Each pull takes the next chunk out of the input
// buffer: at most INPUT_READ_SIZE bytes, never past the entry's remaining compressed
// data (RunState.dataLeft, which it counts down), decrypted in place when
// the entry is encrypted (the keys set up by the encryption header's
// check; an AES entry's code takes in the bytes as they were). 0 once the size is used up, without reading. A read
// that fails or falls short ends the run (READ_ERROR_ENTRY_DATA); on a
// spanned set a chunk that the diskette's file ends in goes on on the
// next diskette. Whatever of the last chunk the decoder leaves is
// dropped.
extern ByteSource EntrySource;
// Pulls the rest of the entry's data, which its decoder left, through the
// source: an AES entry's code covers every byte of it.
void DrainEntryData();
// Reads the `count` bytes after the entry's data as they are stored (AES's
// code), as the data itself is read: on a spanned set across a diskette's
// end. A read that fails or falls short ends the run (READ_ERROR_ENTRY_DATA).
void ReadEntryTail(uint8_t* dest, uint32_t count);

// Opens SelfPath as the archive (share-deny-write); HeaderCorrupt on failure.
void OpenArchive();
// For an archive beside the .exe (CFG_ARCHIVE_BESIDE): closes SelfPath and
// opens the file of its name with the extension .zip as the archive, in
// the same way.
void OpenArchiveBeside();
// The message when it cannot be opened, with its path.
extern const char kNoArchiveBesideText[];
// Every read of the archive during a run goes through the input buffer,
// which reads the file ahead in reads of INPUT_READ_SIZE: the records and names of
// an archive of small files then cost about one system call per entry
// instead of eight. A read comes up short only at the end of the file, as
// a direct read would, so the end of a diskette's file is met at the same
// record as before. Seeks and diskette switches start from the walker's
// own position: what was read ahead is used first (SkipArchiveBytes), and
// nothing is left in the buffer when a diskette is switched.

// Makes up to `count` bytes (at most INPUT_READ_SIZE) of the archive wait at
// InputCursor.aheadPos, reading the file when fewer wait there. Returns how
// many wait, `count` at most; fewer only at the end of the file; -1 when
// the read failed. Nothing is taken.
int32_t FillAhead(uint32_t count);
// Reads `count` bytes (at most INPUT_READ_SIZE) of the archive into `dest`: the count
// read (short only at the end of the file), or -1 when the read failed.
int32_t ReadArchive(void* dest, uint32_t count);
// The code shown after a failed or short read of archive data: which read
// fell short. Each fixed record has its own, and the local header and the
// signature have a second one for the read repeated on the next diskette.
enum ReadErrorCode : int {
  READ_ERROR_NAME = 1,        // an entry name
  READ_ERROR_ENTRY_DATA = 2,  // a refill of entry data
  READ_ERROR_LOCAL_HEADER_NEXT_DISK = 3,
  READ_ERROR_LOCAL_HEADER = 4,
  READ_ERROR_CENTRAL_HEADER = 6,
  READ_ERROR_END_RECORD = 7,
  READ_ERROR_SIGNATURE_NEXT_DISK = 8,
  READ_ERROR_SIGNATURE = 9,
  READ_ERROR_ENCRYPTION_HEADER = 14,
};

// Reads exactly `length` bytes of the archive into `buffer` and stores a NUL
// after them (READ_ERROR_NAME when short). `buffer` holds NAME_BUFFER_SIZE
// bytes; a length that would not fit is refused as too long (message 50).
void ReadEntryName(uint32_t length, char* buffer);
// MSG_READ_FAILED with SelfPath, then " <code>", as a fatal error.
[[noreturn]] void ReportReadError(ReadErrorCode code);
// Moves the archive forward by `count` bytes: over what was read ahead
// first, then by relative seeks (results not tested). Never moves
// backwards, whatever the count. On a spanned set a
// stretch that runs past the end of the diskette's file goes on on the next
// diskette (SkipSpannedBytes).
void SkipArchiveBytes(uint64_t count);
