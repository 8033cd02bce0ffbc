// The host build's stand-in for the user and for system faults: tests and
// fuzzers set these hooks to answer message boxes and to inject failures.
#pragma once
#include <stddef.h>
#include <stdint.h>

// How far the host's unscripted clock moves between two readings (ms).
enum : uint32_t { HOST_TICK_STEP = 1u << 20 };

struct HostUserRecord {
  // Answers a message box; null answers OK / Yes.
  int (*answerBox)(const char* text, const char* caption, unsigned flags);
  // Returns true to make a write of that many bytes fail.
  bool (*writeFault)(uint32_t count);
  // Returns true to make an allocation of that size fail.
  bool (*allocFault)(size_t size);

  // Stands in for the message queue during a run: returns 1 when the user
  // pressed a key or clicked on the dialog since the last poll. Null: never.
  int (*userInput)();
  // See what the dialog would show: the meter position and the status line.
  void (*meterPosition)(uint32_t position);
  void (*statusText)(const char* text);
  // The clock that TickCount reads, in milliseconds. Null: every reading is
  // HOST_TICK_STEP past the one before, so every interval that the
  // progress code waits for has passed at each check (each poll and each
  // repaint is due, as when they went by bytes alone).
  uint32_t (*tickCount)();
  // Told of every output file that is created, with its path as given.
  void (*fileCreated)(const char* path);
  // Told when installer mode's program has been written and closed, before
  // it is held: a test may change the file there, as another process could.
  void (*programClosed)(const char* path);

  // Test mode: output files and folders are not created, writes are taken
  // whole and thrown away, file times are not set.
  bool discardWrites;
  // Drive letters that count as valid (upper case), e.g. "C"; null: none.
  // Host paths have no drives, so a path with one fails the drive test
  // unless its letter is listed here.
  const char* validDrives;
  // What GetWindowsFolder returns; null: the call fails.
  const char* windowsFolder;
  // The ANSI code page that entry names without the UTF-8 flag and the
  // header strings are read in, as an iconv name (e.g. "CP1252", "CP932").
  // Null: their bytes are taken as they are, as the host's own file names.
  const char* ansiCodePage;
  // The OEM code page, for names that the builder marked as stored in it
  // (e.g. "CP437", "CP850"). Null: their bytes are taken as they are.
  const char* oemCodePage;
  // Stands in for the best-fit table of the ANSI code page (FoldBestFit):
  // the ASCII character that the code point would turn into, or 0 when it
  // keeps a form of its own. Null: none turns into ASCII.
  char (*bestFit)(uint32_t codePoint);
  // Stands in for the volume label of a drive's root ("A:\"): writes the
  // label into `label` (at most `size` bytes with the NUL) and returns true,
  // or returns false as for an empty drive. Null: every drive is empty.
  bool (*volumeLabel)(const char* root, char* label, uint32_t size);
};
extern HostUserRecord HostUser;
