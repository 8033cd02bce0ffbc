// The stub runs without a C runtime. The compiler may still emit calls to
// these for block copies, zero-initialisation and loops it recognises (a
// scan for the terminating NUL becomes strlen), so the stub carries its own
// minimal versions, and the compiler helper that a 64-bit division would
// call on i686 (no stub code divides 64-bit values now, so the link drops
// it; platform/divide64.h says why it stays).
#include <stddef.h>

#include "platform/divide64.h"

extern "C" {

void* memset(void* dst, int value, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  while (n--) *d++ = static_cast<unsigned char>(value);
  return dst;
}

void* memcpy(void* dst, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  while (n--) *d++ = *s++;
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

#if defined(__i386__)
long long __divdi3(long long a, long long b) { return DivideSigned64(a, b); }
#endif

}  // extern "C"
