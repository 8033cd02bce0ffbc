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

// Overwrites `size` bytes with zeros, where the compiler cannot drop the
// stores (a password's copy before its stack is left).
inline void WipeText(char* text, uint32_t size) {
  volatile char* p = text;
  for (uint32_t i = 0; i < size; ++i) p[i] = 0;
}

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The text after the last "/" or "\" found at the second character or
// later; the whole text when there is none.
const char* BaseName(const char* text);
// Appends a backslash unless the text ends in "/" or "\" (an empty text
// becomes "\"). The text must have room for one more byte.
void AppendBackslash(char* text);
// Removes one trailing backslash unless the text is 2 bytes or shorter or
// the byte before it is a backslash or ":" (so "C:\" and "\\" keep theirs).
void StripTrailingBackslash(char* text);
