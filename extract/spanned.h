// Diskettes of a spanned set: each is known by its volume label alone
// ("PKBACK# 001" for disk 1), and each holds one file named like the
// self-extractor with the extension .EXE or .ZIP.
#pragma once
#include <stdint.h>

#include "base/globals.h"

enum : uint16_t { NO_SET_LABEL = 0xFFFF };
enum : uint32_t { VOLUME_LABEL_SIZE = 32 };

// Closes the archive, makes sure that the drive of SelfPath holds disk
// `disk` (asking the user with MSG_WRONG_DISK and MSG_INSERT_DISK), and opens that disk's file
// (.EXE names when `exeNames` is not 0, else .ZIP) as the archive at
// position 0; the current disk number is then `disk`. Does not return when
// the user gives up (AbortRun EXIT_STOPPED) or the file cannot be opened
// (HeaderCorrupt).
void SwitchToDisk(uint16_t disk, int exeNames);

// The disk number that the volume label of `drive` gives, or NO_SET_LABEL.
uint16_t ReadDiskNumber(char drive);

// The disk number in a volume label: "PKBACK#", then text up to the first
// blank or ".", then text up to the first decimal digit, then the run of
// digits (kept to 16 bits). NO_SET_LABEL when any of these is missing.
uint16_t DiskNumberOfLabel(const char* label);

// Writes into `name` (room for SPANNED_NAME_SIZE bytes) `path` with its
// extension, the text from the last "." of its last component on, replaced
// by `extension` (a "." and 3 characters). A last component without a "."
// gets the extension appended.
enum : uint32_t { SPANNED_NAME_SIZE = SELF_PATH_SIZE + 4 };
void FileNameWithExtension(const char* path, const char* extension, char* name);
// The file that each diskette holds: FileNameWithExtension with ".EXE" or
// ".ZIP".
void SpannedFileName(const char* path, int exeNames, char* name);

// Moves the archive forward by `count` bytes on a spanned set: what lies
// beyond the end of the current diskette's file is skipped at the start of
// the next diskette's file (and the ones after it), after a disk switch.
void SkipSpannedBytes(uint64_t count);
