// Progress and cancel polling: the dialog's side of the seam through which
// a running extraction reports (extract/run_events.h).
#pragma once
#include <stdint.h>

#include "platform/platform.h"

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
