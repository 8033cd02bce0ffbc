// Portable pieces of the start-up sequence: the cutting of the command
// line, the platform version rule and the start-up prompt's box flags.
#pragma once
#include <stdint.h>

// Returns the argument text of a full command line: what follows the
// program name. A name that starts with a double quote ends at the next
// one, any other name at the first blank; that one ending character is
// stepped over and nothing else (after a quoted name the arguments start
// with their separating blank). No ending character: empty text.
char* CutArguments(char* commandLine);

// The version rule on a GetVersion result: -1 when the platform is refused
// (bit 31 set and a major version below 4), else the NewShell value.
int ApplyVersionRule(uint32_t version);

// Message box flags of the start-up prompt for the given ConfigFlags.
unsigned StartPromptBoxFlags(uint32_t flags);
// The start-up prompt's caption: CaptionText when CFG_HAS_CAPTION is set
// and it is not empty, else the program caption.
const char* StartPromptCaption(uint32_t flags, const char* captionText);

// Loads and checks the stub image: signatures, CRC table, the archive file,
// the image CRC, the decoding buffers, the message table, disk 1 of a
// spanned set, the header strings and the end record. Returns only on
// success; every failure shows its box and ends in AbortRun.
void LoadStubImage();

// Allocates the start-up text buffers (CaptionText, InfoText,
// MessageBuffer). Returns 0 when one of them cannot be had.
int AllocateTextBuffers();

// The zone of a Mark-of-the-Web (a Zone.Identifier stream's text): the
// number after "ZoneId=" at the start of a line, 0 when there is none.
enum : uint32_t {
  ZONE_INTERNET = 3,      // the first zone whose mark the files written get
  ZONE_ID_MAX = 1000,     // no larger number is taken: the zones are 0 to 4
  ZONE_TEXT_SIZE = 1024,  // what is read of the stream
};
uint32_t ZoneOfMark(const char* text);

// What the program does once the start-up sequence has returned.
enum StartupStep : int {
  STARTUP_GO_ON = 0,  // to the main dialog (the stub) or to the run (the host)
  STARTUP_SHOW_INFO,  // "-info": show InfoText, then end with EXIT_UNZIPPED
  STARTUP_ENDED,      // refused or stopped, its box shown: end with StartupState.Outcome
};

// The start-up sequence that every run of the core goes through, the stub's
// and the host run's, in this order: LoadStubImage; the entry point
// (CheckEntryPoint, when `checkEntryPoint`: the host run's inputs include
// plain archives, whose headers the builder checks itself); the information
// switch; the version rule on `windowsVersion` (a GetVersion result), which
// sets NewShell; the completeness word; the settings of the configuration
// block (overwriting, the password prompt); the start-up prompt; CFG_AUTO;
// the command line `args`. Runs under the caller's start-up recovery point
// (which must outlive the dialog), after AllocateTextBuffers, with
// SelfPath set.
StartupStep RunStartupSequence(const char* args, uint32_t windowsVersion, int checkEntryPoint);

// Shutdown: frees the decoding buffers, closes the archive and output
// files, frees the text buffers, StartPrompt and MessageStore.
void ReleaseStartupState();
