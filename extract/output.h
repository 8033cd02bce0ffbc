// Entry extraction: the output file of the current entry, the OutputWindow
// (codecs/stream.h) it is staged in, its time and its CRC check.
#pragma once
#include <stdint.h>

// Extracts the current entry into the file named by the name buffer (the
// full output path). Does not return on failure.
void ExtractEntry();
// Copies the full path into the current output file name and creates the
// file (message 28 on failure).
void CreateOutputFile();
// The result of a write of the staged bytes: message 35 when it failed or
// fell short, else a cancel poll (AbortRun EXIT_STOPPED on a confirmed
// abort).
void CheckWrite(int32_t written);
// Gives the open output file the current local header's date and time.
void SetEntryFileTime();

// Brings a DOS date and time into range before it is converted: seconds
// field above 29 becomes 29, minutes above 59 become 59, hours above 23
// become 23; day 0 and month 0 become 1, months 13-15 become 12; and a day
// past the end of its month (30 February, 31 April) becomes that month's
// last day, so that every date names a real day.
void ClampDosDateTime(uint16_t* date, uint16_t* time);
