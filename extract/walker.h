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
// Reads and checks the 12-byte encryption header of the current entry with
// the stored password: 1 when accepted, 0 when not or when no password is
// stored (nothing is read then). The entry's compressed size must be at
// least the header's (ReadLocalEntry refuses a shorter one).
int CheckEncryptionHeader();
