// The archive input reader: the archive file, exact reads of names and
// fixed records, and the refills of the InputCursor (extract/stream.h).
#pragma once
#include <stdint.h>

// Opens SelfPath as the archive (share-deny-write); HeaderCorrupt on failure.
void OpenArchive();
// Every read of the archive during a run goes through the input buffer,
// which reads the file ahead in 2048-byte reads: the records and names of
// an archive of small files then cost about one system call per entry
// instead of eight. A read comes up short only at the end of the file, as
// a direct read would, so the end of a diskette's file is met at the same
// record as before. Seeks and diskette switches start from the walker's
// own position: what was read ahead is used first (SkipArchiveBytes), and
// nothing is left in the buffer when a diskette is switched.

// Makes up to `count` bytes (at most 2048) of the archive wait at
// InputCursor.aheadPos, reading the file when fewer wait there. Returns how
// many wait, `count` at most; fewer only at the end of the file; -1 when
// the read failed. Nothing is taken.
int32_t FillAhead(uint32_t count);
// Reads `count` bytes (at most 2048) of the archive into `dest`: the count
// read (short only at the end of the file), or -1 when the read failed.
int32_t ReadArchive(void* dest, uint32_t count);
// Reads exactly `length` bytes of the archive into `buffer` and stores a NUL
// after them (read error 1 when short). `buffer` holds NAME_BUFFER_SIZE
// bytes; a length that would not fit is refused as too long (message 50).
void ReadEntryName(uint32_t length, char* buffer);
// Message 36 with SelfPath, then " <code>", as a fatal error.
[[noreturn]] void ReportReadError(int code);
// Moves the archive forward by `count` bytes: over what was read ahead
// first, then by relative seeks (results not tested). Never moves
// backwards, whatever the count. On a spanned set a
// stretch that runs past the end of the diskette's file goes on on the next
// diskette (SkipSpannedBytes).
void SkipArchiveBytes(uint32_t count);
