// Signed 64-bit division, truncating toward zero like the `/` operator, by
// shift and subtract. The i686 stub's __divdi3 (platform/win32_crt.cpp):
// the compiler calls that for a `long long` division on i686, and the
// compiler library's version is about twice the size of this loop. No
// stub code divides 64-bit values now (the meter's split divides 32-bit
// values, the progress percentage only multiplies), so the link drops it
// (the stub's link map lists it among the discarded sections); it stays so
// that a 64-bit division, should one come, takes this loop and not the
// library's. Speed would not matter for such a rare call. Division by zero
// gives all bits set instead of a trap.
#pragma once
#include <stdint.h>

inline int64_t DivideSigned64(int64_t a, int64_t b) {
  uint64_t n = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
  uint64_t d = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
  // n turns into the quotient from its low end while its bits move out at
  // the top into the remainder.
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) {
    r = (r << 1) | (n >> 63);
    n <<= 1;
    if (r >= d) {
      r -= d;
      n |= 1;
    }
  }
  return static_cast<int64_t>((a < 0) != (b < 0) ? 0 - n : n);
}
