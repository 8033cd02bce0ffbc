// Entry extraction: the output file of the current entry, the sink that
// its decoder pushes into, its time and its CRC check.
#pragma once
#include <stdint.h>

// The entry's output, counted in windows of OUTPUT_WINDOW_SIZE (2048)
// bytes (extract/input.h): each full window is reported as progress, added
// to the CRC (and to the program's digest in installer mode) and followed
// by a cancel poll as it comes, but its bytes are written together with
// those of the windows after it in the same piece, up to WRITE_BATCH_SIZE
// in one write: one write per hand-over of the inflate window instead of
// one per 2 KiB, which is what the file system's time goes into on large
// files. The bytes after the last full window of a piece wait in the
// staging buffer; the next piece completes that window first (written on
// its own), and the entry's end writes what is left.
enum : uint32_t { WRITE_BATCH_SIZE = 32768 };

struct OutputWindowRecord {
  uint8_t* buffer;  // the 2068-byte staging buffer (2048 used)
  uint32_t fill;    // bytes staged, 0..2047 between pieces
  // Full windows of the piece being pushed that are counted and polled,
  // not yet written: pendingCount bytes at pendingFrom. Every window that
  // passed its poll reaches the file before it is closed, also after an
  // abort (RunExtraction writes them), so what the file holds then is what
  // it would hold had every window been written at its poll.
  const uint8_t* pendingFrom;
  uint32_t pendingCount;
};
extern OutputWindowRecord OutputWindow;

// Extracts the current entry into the file named by the name buffer (the
// full output path), through the decoder of its method (extract/methods.h).
// Does not return on failure.
void ExtractEntry();
// The damaged-entry message of an AES entry, with the path.
extern const char kBadCodeText[];
// Copies the full path into the current output file name and creates the
// file (message 28 on failure).
void CreateOutputFile();
// The result of a write of the staged bytes: message 35 when it failed or
// fell short, else a cancel poll (AbortRun EXIT_STOPPED on a confirmed
// abort).
void CheckWrite(int32_t written);
// Gives the open output file the current local header's date and time.
void SetEntryFileTime();

// Brings a DOS date and time into range before it is converted: seconds
// field above 29 becomes 29, minutes above 59 become 59, hours above 23
// become 23; day 0 and month 0 become 1, months 13-15 become 12; and a day
// past the end of its month (30 February, 31 April) becomes that month's
// last day, so that every date names a real day.
void ClampDosDateTime(uint16_t* date, uint16_t* time);
