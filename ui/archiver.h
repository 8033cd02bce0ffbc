// The "Run Tarvok" button: hands the self-extractor to the archiver that is
// registered on the machine.
#pragma once

// Returns 1 when the archiver was started, 0 otherwise (after showing the
// not-found message where that applies).
int RunArchiver();
