// Switching diskettes of a spanned set.
#pragma once
#include <stdint.h>

// Leaves the archive handle open at position 0 of the wanted disk's file,
// or does not return. Spanned sets are not read yet: every switch ends the
// run as a file that cannot be opened would.
void SwitchToDisk(uint16_t disk, int exeNames);
