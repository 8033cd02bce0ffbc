// Error reporting and the non-local abort.
//
// Every error is final for the operation in progress: the code that meets it
// shows it and leaves through AbortRun, which resumes at the recovery point in
// force (the start-up point, or the extraction run's own point) with the exit
// code that the abort stands for: EXIT_FAILED after an error, EXIT_STOPPED
// when the user stopped (Cancel at an overwrite question or a diskette
// prompt, Yes at the abort question).
//
// The recovery point is a saved execution context (GCC's builtin setjmp,
// which needs no C runtime and no exception support).
#pragma once

#include "base/exit_code.h"

struct RecoveryPointRecord {
  void* context[5];  // the frame, the resume label and the stack pointer
};

struct AbortStateRecord {
  RecoveryPointRecord* RecoveryPoint;  // the point in force, or null
  ExitCode code;                       // the code of the last abort
};
extern AbortStateRecord AbortState;

// Establishes `point` as the recovery point in force. Evaluates to 0 on the
// first pass and to the abort's code (never 0) when AbortRun comes back to
// it.
// Must be used directly in the function whose frame stays alive while the
// point is in force. The caller restores the previous point when it is done.
#define ESTABLISH_RECOVERY_POINT(point) \
  (AbortState.RecoveryPoint = &(point), __builtin_setjmp((point).context) ? AbortState.code : 0)

static_assert(EXIT_FAILED != 0 && EXIT_STOPPED != 0,
              "an abort's code must not read as the first pass of its recovery point");
[[noreturn]] void AbortRun(ExitCode code);
// Error box (caption "Tarvok Self-Extractor", stop icon), then
// AbortRun(EXIT_FAILED).
[[noreturn]] void FatalError(const char* text);
// FatalError with the fixed header-corrupt text.
[[noreturn]] void HeaderCorrupt();
// OK/Cancel box, with the exclamation icon when withIcon is not 0.
// Returns the answer: ANSWER_OK, ANSWER_CANCEL, or ANSWER_NONE when nobody
// answered.
int AskOkCancel(const char* text, int withIcon);

extern const char kBoxCaption[];
