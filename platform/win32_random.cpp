#include "platform/win32_random.h"

#include <windows.h>

// RtlGenRandom: exported by ADVAPI32 under this name, declared here because
// its header needs more of the SDK than the stub uses.
extern "C" __declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG size);

int RandomBytes(void* buffer, uint32_t size) { return SystemFunction036(buffer, size) ? 1 : 0; }
