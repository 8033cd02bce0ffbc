// Progress reporting and the cancel poll that keep the dialog alive while
// an extraction runs on the one GUI thread: the dialog's implementation of
// the run's events (extract/run_events.h).
#include "ui/progress.h"

#include "extract/paths.h"
#include "extract/run_events.h"
#include "extract/run_state.h"
#include "extract/text.h"
#include "platform/platform.h"
#include "stub/abort.h"
#include "stub/config.h"
#include "stub/globals.h"
#include "stub/resources/messages.h"
#include "ui/run_view.h"

// The meter moves once per this many output bytes.
enum : uint32_t { METER_STEP = 65536 };

void FormatUnzippingText(char* dest, const char* outputName) {
  // A base name of at most 263 characters and the 13-byte text fit.
  FormatText(dest, MessageText(MSG_UNZIPPING), BaseName(outputName));
}

uint32_t ProgressPercentage() {
  uint32_t total = StubConfig.totalSize;
  if (total == 0) return 0;
  // The largest p (at most 100) with p * total <= progressTotal * 100. Only
  // 32 x 32 -> 64-bit products are needed, so no 64-bit division helper is
  // linked into the stub; this runs once per 64 KiB of output.
  uint64_t scaled = static_cast<uint64_t>(RunState.progressTotal) * 100u;
  uint32_t percent = 100;
  while (static_cast<uint64_t>(percent) * total > scaled) --percent;
  return percent;
}

static void MoveMeter() {
  if (RunState.meterShown) ShowMeterPosition(ProgressPercentage());
  RepaintMeter();
}

void ReportProgress(uint32_t count) {
  RunState.progressTotal += count;
  // Measured as a distance so that a mark near the top of the range never
  // wraps into "always redraw".
  if (RunState.progressTotal - RunState.redrawMark < METER_STEP) return;
  RunState.redrawMark = RunState.progressTotal;
  MoveMeter();
}

void RefreshProgress() {
  if (RunState.meterShown) MoveMeter();
}

// The status line names the entry while the meter is hidden.
void ReportEntryStart(const char* outputName) {
  char text[UNZIPPING_TEXT_SIZE];
  FormatUnzippingText(text, outputName);
  if (RunState.meterShown) return;
  ShowStatusText(text);
}

bool StopRequested() {
  if (!TakeUserInput()) return false;
  // Folders may be removed while the question is open: look them up anew.
  ForgetKnownFolders();
  return ShowBox(MessageText(MSG_ABORT_QUESTION), kBoxCaption,
                 BOX_YESNO | BOX_ICONQUESTION | BOX_DEFBUTTON2) == ANSWER_YES;
}
