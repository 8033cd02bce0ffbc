#include "startup/image_checks.h"

#include "codecs/crc32.h"
#include "extract/run_state.h"
#include "platform/platform.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"
#include "base/signatures.h"

enum : uint32_t {
  DOS_HEADER_SIZE = 64,
  LFANEW_OFFSET = 60,
  ENTRY_POINT_OFFSET = 40,  // AddressOfEntryPoint in the NT headers
  CRC_FIELD_SIZE = 4,
};

static uint32_t ReadU32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static uint32_t FindMarker(const uint8_t* block, uint32_t length, const uint8_t* marker) {
  for (uint32_t pos = 0; pos + CONFIG_MARKER_SIZE <= length; ++pos) {
    uint32_t i = 0;
    while (i < CONFIG_MARKER_SIZE && block[pos + i] == marker[i]) ++i;
    if (i == CONFIG_MARKER_SIZE) return pos;
  }
  return length;
}

void CheckImageCrc(uint32_t length, uint32_t stored, const uint8_t* marker) {
  const FileHandle archive = RunState.archive;
  if (length == 0 || length > 0x7FFFFFFFu) HeaderCorrupt();
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(length));
  if (!block) HeaderCorrupt();
  int ok =
      FileSeek(archive, 0, SEEK_FROM_BEGIN) == 0 && FileRead(archive, block, length) == static_cast<int32_t>(length);
  if (ok) {
    uint32_t at = FindMarker(block, length, marker);
    ok = at < length;
    // The stored CRC field of this copy counts as zero; near the end of the
    // copy only the part of it that lies inside is cleared.
    for (uint32_t i = at + CONFIG_MARKER_SIZE; ok && i < at + CONFIG_MARKER_SIZE + CRC_FIELD_SIZE && i < length; ++i)
      block[i] = 0;
  }
  uint32_t start = 0;
  if (ok && (StubConfig.flags & CFG_CRC_SKIPS_PE_HEADER)) {
    // A start beyond the copy leaves an empty stretch, whose CRC (0) never
    // matches a stored value that is not 0.
    uint32_t lfanew = length >= DOS_HEADER_SIZE ? ReadU32(block + LFANEW_OFFSET) : length;
    start = lfanew < length && length - lfanew > PE_HEADERS_SKIPPED ? lfanew + PE_HEADERS_SKIPPED : length;
  }
  if (ok) {
    CrcRegister = 0xFFFFFFFFu;
    CrcUpdate(block + start, length - start);
    CrcRegister = ~CrcRegister;
    ok = CrcRegister == stored;
  }
  MemFree(block);
  if (!ok) HeaderCorrupt();
}

void CheckEndRecord() {
  const FileHandle archive = RunState.archive;
  const int64_t offset = static_cast<int64_t>(ConfigEndRecordOffset());
  uint8_t bytes[SIGNATURE_SIZE];
  if (FileSeek(archive, offset, SEEK_FROM_BEGIN) != offset ||
      FileRead(archive, bytes, SIGNATURE_SIZE) != SIGNATURE_SIZE ||
      __builtin_memcmp(bytes, EndRecordSignature, SIGNATURE_SIZE) != 0)
    FatalError(MessageText(MSG_DAMAGED));
}

int CheckEntryPoint() {
  uint8_t* headers = static_cast<uint8_t*>(MemAlloc(PE_HEADERS_SKIPPED));
  if (!headers) return 0;
  int ok = 0;
  FileHandle self = FileOpen(StartupState.SelfPath, OPEN_SHARE_DENY_NONE);
  if (self != FILE_ERROR) {
    if (FileRead(self, headers, DOS_HEADER_SIZE) == DOS_HEADER_SIZE) {
      uint32_t lfanew = ReadU32(headers + LFANEW_OFFSET);
      ok = FileSeek(self, lfanew, SEEK_FROM_BEGIN) == lfanew &&
           FileRead(self, headers, PE_HEADERS_SKIPPED) == PE_HEADERS_SKIPPED &&
           ReadU32(headers + ENTRY_POINT_OFFSET) == StubConfig.entryPoint;
    }
    FileClose(self);
  }
  MemFree(headers);
  return ok;
}
