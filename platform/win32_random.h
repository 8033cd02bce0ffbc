// The random source of the Windows side: fills `size` bytes at `buffer`
// from the system's generator. 1 on success, 0 on failure. In a file of its
// own so that a test-only link of the stub can put a predictable source in
// its place (tests/windows/fixedrandom).
#pragma once
#include <stdint.h>

int RandomBytes(void* buffer, uint32_t size);
