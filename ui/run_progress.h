// Progress and cancel polling: the dialog's side of the seam through which
// a running extraction reports (extract/run_events.h).
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// What the dialog counts and paints of the run in progress: written by ui/
// alone, and reset by ResetRunProgress at every Unzip and every host run.
struct RunProgressRecord {
  uint64_t total;       // output bytes reported in this run
  uint64_t redrawMark;  // `total` at the last meter move
  int meterShown;       // the meter replaced the status line
  // The cadence, in TickCount milliseconds: when the queue was last polled,
  // and when the meter and the status line were last painted.
  uint32_t pollTick;
  uint32_t meterTick;
  uint32_t statusTick;
  // The status line does not name the current entry yet (its change came
  // too soon after the last one).
  int statusOwed;
};
extern RunProgressRecord RunProgress;

// Starts the count of a new run: nothing counted, nothing owed, the meter
// shown from the start or not.
void ResetRunProgress(int meterShown);

// Room for any formatted text: "Unzipping " and a base name.
enum : uint32_t { UNZIPPING_TEXT_SIZE = FORMAT_TEXT_SIZE };

// Message "Unzipping %s" with the base name of `outputName`, into `dest`
// (UNZIPPING_TEXT_SIZE bytes).
void FormatUnzippingText(char* dest, const char* outputName);
// The meter position for the current progress total: total * 100 /
// totalSize, rounded down, without overflow; 0 when totalSize is 0, and at
// most 100 when the output runs past totalSize.
uint32_t ProgressPercentage();

// Brings the meter and the status line up to what the run has reached, if
// either is behind (a change that came too soon after the last paint).
// Does nothing when both are current, so it may be called again and again
// while a box waits.
void ShowOwedProgress();
