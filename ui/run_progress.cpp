// Progress reporting and the cancel poll that keep the dialog alive while
// an extraction runs on the one GUI thread: the dialog's implementation of
// the run's events (extract/run_events.h).
#include "ui/run_progress.h"

#include "extract/paths.h"
#include "extract/run_events.h"
#include "extract/run_state.h"
#include "extract/text.h"
#include "platform/platform.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"
#include "ui/run_view.h"

// How often the run looks at the dialog. Each look costs a call into the
// window system (under Wine a round trip to its server, about 40 us for
// the queue and more than a millisecond for the meter's two paints), so
// they go by time, not by bytes:
// - the queue is polled when POLL_INTERVAL_MS have passed since the last
//   poll: a key or click brings the abort question within a few tens of
//   milliseconds (GetTickCount itself moves in steps of 10 to 16 ms on
//   Windows, so a shorter interval would not poll more often), and at most
//   100 polls a second cost well under 1 % of a run;
// - the meter moves once per METER_STEP output bytes, and the meter and
//   the status line repaint at most once per REPAINT_INTERVAL_MS, about 30
//   times a second, which is as smooth as the eye follows. What a paint
//   skipped is made up before a question, when a box waits (the dialog's
//   WM_ENTERIDLE) and at the run's end (the dialog shows the outcome).
enum : uint32_t {
  POLL_INTERVAL_MS = 10,
  REPAINT_INTERVAL_MS = 33,
  METER_STEP = 65536,
};

// True, and `*last` set to now, when at least `interval` ms have passed
// since `*last`. Measured as a distance, so the clock's wrap is harmless.
static bool IntervalPassed(uint32_t* last, uint32_t interval) {
  uint32_t now = TickCount();
  if (now - *last < interval) return false;
  *last = now;
  return true;
}

RunProgressRecord RunProgress;

void ResetRunProgress(int meterShown) {
  RunProgress = RunProgressRecord();
  RunProgress.meterShown = meterShown;
}

void FormatUnzippingText(char* dest, const char* outputName) {
  // A base name too long for the buffer is cut by FormatText.
  FormatText(dest, MessageText(MSG_UNZIPPING), BaseName(outputName));
}

uint32_t ProgressPercentage() {
  uint64_t whole = ConfigTotalSize(), done = RunProgress.total;
  // Both are halved together until the whole fits 32 bits: the ratio stays
  // (within a part in 2^31), and the products below cannot overflow.
  while (whole >> 32) {
    whole >>= 1;
    done >>= 1;
  }
  const uint32_t total = static_cast<uint32_t>(whole);
  if (total == 0) return 0;
  if (done > whole) done = whole + 1;  // past the total: 100
  // The largest p (at most 100) with p * total <= done * 100. Only
  // 32 x 32 -> 64-bit products are needed, so no 64-bit division helper is
  // linked into the stub; this runs once per 64 KiB of output.
  uint64_t scaled = done * 100u;
  uint32_t percent = 100;
  while (static_cast<uint64_t>(percent) * total > scaled) --percent;
  return percent;
}

static void MoveMeter() {
  RunProgress.redrawMark = RunProgress.total;
  if (RunProgress.meterShown) ShowMeterPosition(ProgressPercentage());
  RepaintMeter();
}

void ReportProgress(uint32_t count) {
  RunProgress.total += count;
  // Measured as a distance so that a mark near the top of the range never
  // wraps into "always redraw".
  if (RunProgress.total - RunProgress.redrawMark < METER_STEP) return;
  if (!IntervalPassed(&RunProgress.meterTick, REPAINT_INTERVAL_MS)) return;
  MoveMeter();
}

// The status line names the current entry while the meter is hidden.
static void ShowEntryStatus() {
  RunProgress.statusOwed = 0;
  if (RunProgress.meterShown) return;
  char text[UNZIPPING_TEXT_SIZE];
  FormatUnzippingText(text, RunState.outputName);
  ShowStatusText(text);
}

void ShowOwedProgress() {
  if (RunProgress.statusOwed) ShowEntryStatus();
  if (RunProgress.meterShown && RunProgress.total != RunProgress.redrawMark) MoveMeter();
}

void RefreshProgress() {
  if (RunProgress.statusOwed) ShowEntryStatus();
  if (RunProgress.meterShown) MoveMeter();
  ShowQuestionWaits();
}

void ReportEntryStart(const char* outputName) {
  // The name stays in RunState.outputName (the meter draws it from there
  // too), so an update skipped now is shown later from the same text.
  (void)outputName;
  if (RunProgress.meterShown) return;
  if (IntervalPassed(&RunProgress.statusTick, REPAINT_INTERVAL_MS))
    ShowEntryStatus();
  else
    RunProgress.statusOwed = 1;
}

bool StopRequested() {
  if (!IntervalPassed(&RunProgress.pollTick, POLL_INTERVAL_MS)) return false;
  if (!TakeUserInput()) return false;
  // Folders may be removed while the question is open: look them up anew.
  ForgetKnownFolders();
  RefreshProgress();
  return ShowBox(MessageText(MSG_ABORT_QUESTION), kBoxCaption, BOX_YESNO | BOX_ICONQUESTION | BOX_DEFBUTTON2) ==
         ANSWER_YES;
}
