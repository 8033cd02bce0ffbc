// A predictable random source for a test-only link of the stub
// (out/stub64-fixedrandom.exe), never for a product: call n (from 0) fills
// the buffer with the byte n, so the names of the private temporary folder
// are known in advance and a test can make them exist first.
#include "platform/win32_random.h"

static uint8_t Calls;

int RandomBytes(void* buffer, uint32_t size) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < size; ++i) p[i] = Calls;
  ++Calls;
  return 1;
}
