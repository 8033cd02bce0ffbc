// The two objects that every decoded byte passes through: the decoder's
// byte source and sink. The codecs declare them here and use nothing else
// of the extraction core; extract/input.cpp and extract/output.cpp
// implement them for the archive, and memory mode serves the start-up's
// packed resources.
//
// InputCursor is the one source of entry bytes: in archive mode it refills
// itself from the archive (at most 2048 bytes at a time, never past the
// entry's remaining compressed size, decrypting when the entry is
// encrypted); in memory mode it reads a blob held in the stub's data. Its
// buffer also reads the archive ahead, in 2048-byte reads, for the records
// and names between entries (extract/input.h).
//
// OutputWindow is the one 2048-byte staging buffer for output: each full
// window is counted, fed to the CRC, written and followed by a cancel poll.
// In memory mode a flush only resets the fill, so the bytes run on into the
// caller's destination.
#pragma once
#include <stdint.h>

struct InputCursorRecord {
  const uint8_t* readPos;  // next byte to deliver
  // Bytes after readPos that can be delivered without a refill. NextByte
  // decrements it before testing it, so it reaches -1 once the buffer is
  // used up; a refill sets it to the count read minus one.
  int32_t bytesLeft;
  uint8_t* buffer;         // the 2068-byte input buffer (2048 used)
  int memoryMode;          // shared with OutputWindow
  // Memory mode only: one past the last byte that the destination may
  // receive. Writes never go past it, whatever the stream says.
  uint8_t* memoryLimit;
  // Archive bytes read ahead into the buffer and not yet taken by anybody
  // (records, names, entry data): aheadLeft of them from aheadPos on. The
  // archive file stands that many bytes further on than the walker.
  uint8_t* aheadPos;
  uint32_t aheadLeft;
};
extern InputCursorRecord InputCursor;

enum : uint32_t { OUTPUT_WINDOW_SIZE = 2048, IO_BUFFER_ALLOC = 2068 };

struct OutputWindowRecord {
  uint8_t* buffer;    // the 2068-byte output buffer (2048 used)
  uint8_t* writePos;  // where the next byte goes
  uint32_t fill;      // bytes staged since the last flush, 0..2048
  // Archive mode: full windows already counted, added to the CRC and
  // polled, not yet written. An entry's output passes through the inflate
  // window (deflated entries are decoded there, stored ones are copied
  // there), so these are its first pendingCount bytes: written in one go
  // when the inflate window is full, at the entry's end, and by the run's
  // abort handling.
  uint32_t pendingCount;
};
extern OutputWindowRecord OutputWindow;

// Delivers the next byte into *cell (zero-extended) and returns 8, or
// returns 0 at the end of the entry's data (or of the blob) and leaves *cell
// unchanged.
int NextByte(uint16_t* cell);
// Called by NextByte (and by the block copy of stored entries, which takes
// the bytes straight from the buffer): returns the count now in the input
// buffer, or 0 at the end of the entry's data. Never reads in memory mode.
int32_t RefillInput();
// Empties a full window (archive mode: progress, CRC, the write of the
// pending windows when the inflate window is full, cancel poll, rewind;
// memory mode: fill back to 0 only).
void FlushOutput();
// Writes the pending windows (message 35 when the write fails or falls
// short).
void WritePending();
