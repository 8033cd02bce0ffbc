// Entry names written in UTF-8: an entry whose local header sets bit 11 of
// the general-purpose flags, or whose extra field holds a Unicode path field
// (id 0x7075) made for the stored name, has its name turned into the
// system's ANSI code page before any path is built from it. Every other
// name is used byte for byte.
#pragma once
#include <stdint.h>

// The position of the current entry in the archive: 1 for the first local
// header of a run, counting folder entries and skipped files alike. Reset by
// RunExtraction.
extern uint32_t EntryPosition;

// Called after the local header and the stored name (in the name buffer)
// have been read: reads the extra field (through the input buffer, which is
// free between entries; a Unicode path field is looked for in its first
// 2048 bytes), leaving the archive at the entry's data, and puts the ANSI
// form of a UTF-8 name into the name buffer. A UTF-8 name that is not valid
// UTF-8, that the code page cannot hold exactly (a character that would
// only come out as a look-alike is not taken), that comes out longer than
// 200 bytes, or that has a double-byte character ending in a backslash
// byte (which the path rules would read as a separator) ends the run with a
// message naming the entry by its position.
void ResolveEntryName();
