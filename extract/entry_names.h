// Entry names in UTF-8: an entry whose local header sets bit 11 of the
// general-purpose flags, or whose extra field holds a Unicode path field
// (id 0x7075) made for the stored name, has its name checked as UTF-8 and
// used as it is; every other name is read in the system's ANSI code page
// and converted to UTF-8 once, here. The path rules and the file functions
// see the UTF-8 name alone.
#pragma once
#include <stdint.h>

// The position of the current entry in the archive: 1 for the first local
// header of a run, counting folder entries and skipped files alike. Reset by
// RunExtraction.
extern uint32_t EntryPosition;

// Called after the extra field has been read (ReadEntryExtras), before
// anything else reads the archive: puts the UTF-8 form of the name into the
// name buffer. A name flagged as UTF-8 that is
// not valid UTF-8 (overlong forms and surrogates included), a name from a
// field that is empty or longer than 200 bytes, and a name without the
// flag that is not valid in the code page (a lead byte without its second
// byte) end the run with a message naming the entry by its position.
void ResolveEntryName();
