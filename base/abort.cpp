#include "base/abort.h"

#include "platform/platform.h"

AbortStateRecord AbortState;

const char kBoxCaption[] = "Tarvok Self-Extractor";
static const char kHeaderCorrupt[] =
    "Tarvok Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";

void AbortRun(ExitCode code) {
  AbortState.code = code;
  __builtin_longjmp(AbortState.RecoveryPoint->context, 1);
}

void FatalError(const char* text) {
  ShowBox(text, kBoxCaption, BOX_ICONERROR);
  AbortRun(EXIT_FAILED);
}

void HeaderCorrupt() { FatalError(kHeaderCorrupt); }

int AskOkCancel(const char* text, int withIcon) {
  return ShowBox(text, kBoxCaption, BOX_OKCANCEL | (withIcon ? unsigned{BOX_ICONEXCLAMATION} : 0u));
}
