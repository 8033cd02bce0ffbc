// One extraction run: the archive walked strictly in file order, record by
// record, from the archive start to the end of central directory record.
#pragma once

#include "base/exit_code.h"

// Runs one extraction under its own recovery point. Returns the run's exit
// code: EXIT_UNZIPPED when the walk completed, else the abort's code
// (EXIT_FAILED after an error, EXIT_STOPPED when the user stopped the run).
ExitCode RunExtraction();
// The signature loop.
void WalkRecords();
// Reads and handles one entry, after its local header signature.
void ReadLocalEntry();
// Passes over one central directory record, after its signature.
void SkipCentralRecord();
// Reads the end of central directory record and skips the zip comment.
void ReadEndRecord();
// Passes over a ZIP64 end of central directory record, after its signature.
void SkipZip64EndRecord();
// Reads and checks the encryption header of the current entry with the
// stored password (the traditional 12 bytes; or AES's salt and verifier,
// the keys derived and readied in RunState.aes): 1 when accepted, 0 when
// not or when no password is stored (nothing is read then). The entry's
// data must hold at least the header (and AES's code); ReadLocalEntry
// refuses a shorter one. RunState.dataLeft is then the compressed data's
// size alone.
int CheckEncryptionHeader();
