// Progress and cancel polling: how a running extraction talks to the main
// dialog.
#pragma once
#include <stdint.h>

// Room for "Unzipping " and a base name of up to 263 characters.
enum : uint32_t { UNZIPPING_TEXT_SIZE = 300 };

// Message 34 with the base name of the current output file name, into
// `dest` (UNZIPPING_TEXT_SIZE bytes).
void FormatUnzippingText(char* dest);
// The meter position for the current progress total: total * 100 /
// totalSize, rounded down, without overflow; 0 when totalSize is 0, and at
// most 100 when the output runs past totalSize.
uint32_t ProgressPercentage();
// Adds `count` output bytes; moves the meter once per 64 KiB.
void ReportProgress(uint32_t count);
// Brings a shown meter up to date (before the overwrite question).
void RefreshMeter();
// Names the entry in the status line while the meter is hidden.
void ShowEntryStatus();
// Drains the message queue; true when the user answered Yes to "Abort
// unzip operation?".
bool PollForCancel();
