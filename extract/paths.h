// Output paths, folders and the overwrite question.
#pragma once
#include <stdint.h>

// 1 when something (a file or a folder) exists at `path`, else 0.
int PathExists(const char* path);
// 1 when the folder was created, else 0.
int MakeFolder(const char* path);
// 1 when the drive named by the path's first character exists, else 0.
int IsValidDrive(const char* path);

// Refuses, as a fatal error naming the entry, a name in the name buffer
// (UTF-8, as the wide file functions will take it) that breaks a rule of
// extract/name_rules.h, as it is or as a program that reads it through the
// ANSI code page sees it; also a name whose full output path would not fit
// the name buffer.
void CheckEntryName();
// Nonzero when `name` (shorter than NAME_BUFFER_SIZE) breaks a rule of
// extract/name_rules.h (BrokenEntryNameRule).
int IsUnsafeEntryName(const char* name);

// Turns the entry name in the name buffer into the full output path.
int PrefixUnzipFolder();
// PROGRAM of an installer command (header string 2, CFG_RUN): after a
// double quote up to the next one (or the end), else up to the first blank.
// Returns where it starts, with its length in *length; the text is not
// changed.
const char* RunProgramName(const char* command, uint32_t* length);
// 1 when installer mode is on and `path`, a full output path that
// PrefixUnzipFolder made, names its PROGRAM: the unzip folder, then
// PROGRAM, with ASCII letters compared without regard to case (as Windows
// finds a file) and either separator matching either.
int IsRunProgramPath(const char* path);
// Creates every missing folder of the entry's path. Returns 1 or ends the
// run (MSG_INVALID_DRIVE and MSG_FOLDER_NOT_CREATED).
int CreateEntryFolders();
// Forgets which folders the run found or made (RunState.knownFolder), so
// the next path is looked up again: at the start of a run and whenever the
// user had time to change the disk (a question, a diskette prompt).
void ForgetKnownFolders();
// 1: write the file, 0: skip the entry; Cancel ends the run (EXIT_STOPPED),
// and so does a question that nobody answered (EXIT_FAILED).
int ConfirmOverwrite();

// The fixed texts of the two refusals (the name follows the colon).
extern const char kUnsafeNameText[];
extern const char kPathTooLongText[];
