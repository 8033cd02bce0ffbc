// Byte-string helpers for code that runs without a C runtime.
#pragma once
#include <stdint.h>

inline uint32_t TextLength(const char* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Copies `src` with its NUL to `dst`; returns the address of the NUL in dst.
inline char* TextCopy(char* dst, const char* src) {
  while ((*dst = *src++) != 0) ++dst;
  return dst;
}

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }
