// The header-strings block in front of the archive: five NUL-ended strings
// (unzip folder, the command of installer mode, start-up prompt, caption,
// information text).
#pragma once
#include "platform/platform.h"

// Reads the block through the archive handle (RunState.archive) into
// UnzipFolder and RunCommand (only with CFG_RUN), both turned from the ANSI
// code page into UTF-8, StartPrompt, CaptionText (only with CFG_HAS_CAPTION)
// and InfoText (these three stay in the ANSI code page). CaptionText and
// InfoText must be allocated. Every copy stays inside its destination,
// whatever the block holds. A failed seek or read ends in HeaderCorrupt.
void ReadHeaderStrings();

// Copies the NUL-ended string at *cursor (not past end) into dest, at most
// maxText characters and a NUL, and moves *cursor past the string's NUL (or
// to end when the block has none). Returns the full length of the string.
uint32_t TakeHeaderString(const char** cursor, const char* end, char* dest, uint32_t maxText);
