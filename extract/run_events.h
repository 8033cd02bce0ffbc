// The one seam between an extraction run and whoever shows it. The core
// reports its progress and the entry it is unzipping, and asks whether to
// stop, through these calls and no others; it includes no user-interface
// header. The stub's dialog implements them (ui/run_progress.cpp); on Linux the
// same implementation runs over the host's stand-in for the dialog, which
// the front end, the builder's --test and the tests script.
#pragma once
#include <stdint.h>

// `count` more output bytes were counted (one output window, or the last
// part of an entry).
void ReportProgress(uint32_t count);
// Shows the progress counted so far at once: called before a question, so
// that the user sees where the run stands.
void RefreshProgress();
// An entry with data starts: `outputName` is its full output path.
void ReportEntryStart(const char* outputName);
// Called after every output window: true when the run must stop now (the
// user asked to abort). The caller leaves through AbortRun.
bool StopRequested();
