// The image's load configuration directory. Linkers that know the
// convention point the load configuration data directory at the symbol
// _load_config_used (with the i686 symbol prefix, __load_config_used); this
// toolchain's linker does not, so the post-link step (compact_image.py)
// points it at the record, which the link script places between
// __tvlcfg_start__ and __tvlcfg_end__. The stub needs only one field of
// it: DependentLoadFlags, the search flags Windows (10, 1607 and later) uses
// when it resolves the image's static imports. With
// LOAD_LIBRARY_SEARCH_SYSTEM32 those come from the system folder only, never
// from the folder the self-extractor was started from (a download folder
// may hold a planted DLL of the same name).
//
// The record ends after SecurityCookie (the size that the first load
// configuration layouts had): no structured exception handler table and no
// control flow guard fields follow, and the zero SecurityCookie tells the
// loader that there is no cookie to set up. Nothing in the stub reads the
// record; it is kept by the link script.
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {

struct LoadConfigRecord {
  uint32_t Size;
  uint32_t TimeDateStamp;
  uint16_t MajorVersion;
  uint16_t MinorVersion;
  uint32_t GlobalFlagsClear;
  uint32_t GlobalFlagsSet;
  uint32_t CriticalSectionDefaultTimeout;
  uintptr_t DeCommitFreeBlockThreshold;
  uintptr_t DeCommitTotalFreeThreshold;
  uintptr_t LockPrefixTable;
  uintptr_t MaximumAllocationSize;
  uintptr_t VirtualMemoryThreshold;
#if defined(_WIN64)
  uintptr_t ProcessAffinityMask;
  uint32_t ProcessHeapFlags;
#else
  uint32_t ProcessHeapFlags;
  uintptr_t ProcessAffinityMask;
#endif
  uint16_t CSDVersion;
  uint16_t DependentLoadFlags;
  uintptr_t EditList;
  uintptr_t SecurityCookie;
};

// The same offsets as the system's full record (whose headers here call
// DependentLoadFlags Reserved1).
static_assert(offsetof(LoadConfigRecord, DependentLoadFlags) == offsetof(IMAGE_LOAD_CONFIG_DIRECTORY, Reserved1),
              "DependentLoadFlags where Windows reads it");
static_assert(offsetof(LoadConfigRecord, SecurityCookie) == offsetof(IMAGE_LOAD_CONFIG_DIRECTORY, SecurityCookie),
              "SecurityCookie where Windows reads it");
static_assert(sizeof(LoadConfigRecord) == offsetof(IMAGE_LOAD_CONFIG_DIRECTORY, SEHandlerTable),
              "the record ends after SecurityCookie");

}  // namespace

extern "C" __attribute__((used, section(".tvlcfg"))) const LoadConfigRecord _load_config_used = {
    sizeof(LoadConfigRecord), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, LOAD_LIBRARY_SEARCH_SYSTEM32, 0, 0};
