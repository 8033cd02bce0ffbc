// The host build's stand-in for the user and for system faults: tests and
// fuzzers set these hooks to answer message boxes and to inject failures.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct HostUserRecord {
  // Answers a message box; null answers OK / Yes.
  int (*answerBox)(const char* text, const char* caption, unsigned flags);
  // Returns true to make a write of that many bytes fail.
  bool (*writeFault)(uint32_t count);
  // Returns true to make an allocation of that size fail.
  bool (*allocFault)(size_t size);
};
extern HostUserRecord HostUser;
