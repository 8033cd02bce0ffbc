// The three tests that the self-extractor makes of its own file before it
// shows its dialog: the image CRC, the end record's place and the PE entry
// point.
#pragma once
#include <stdint.h>

// Reads the first `length` bytes of the archive file (RunState.archive), finds the
// first copy of `marker` (8 bytes) in them, takes the 4 bytes after it as
// zero and compares the CRC-32 of the covered stretch with `stored`. The
// stretch starts at 0, or after the PE headers with CFG_CRC_SKIPS_PE_HEADER.
// Returns only on success; any failure ends in HeaderCorrupt.
void CheckImageCrc(uint32_t length, uint32_t stored, const uint8_t* marker);

// Tests that the end-of-central-directory signature lies at endRecordOffset.
// Returns only on success; a failure ends in FatalError with MSG_DAMAGED.
void CheckEndRecord();

// Tests that the PE header of SelfPath holds entryPoint. Returns 1 when it
// does, 0 otherwise (no memory, open, seek or read failure, other value).
int CheckEntryPoint();
