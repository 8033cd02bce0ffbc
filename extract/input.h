// The archive input reader: the archive file, exact reads of names and
// fixed records, and the refills of the InputCursor (extract/stream.h).
#pragma once
#include <stdint.h>

// Opens SelfPath as the archive (share-deny-write); HeaderCorrupt on failure.
void OpenArchive();
// Reads exactly `length` bytes of the archive into `buffer` and stores a NUL
// after them (read error 1 when short). `buffer` holds NAME_BUFFER_SIZE
// bytes; a length that would not fit is refused as too long (message 50).
void ReadEntryName(uint32_t length, char* buffer);
// Message 36 with SelfPath, then " <code>", as a fatal error.
[[noreturn]] void ReportReadError(int code);
// Moves the archive forward by `count` bytes (relative seeks, results not
// tested). Never moves backwards, whatever the count. On a spanned set a
// stretch that runs past the end of the diskette's file goes on on the next
// diskette (SkipSpannedBytes).
void SkipArchiveBytes(uint32_t count);
