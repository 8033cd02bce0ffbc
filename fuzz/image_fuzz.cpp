// The three image checks on an arbitrary file. The input is
//   byte 0      bit 0 CFG_CRC_SKIPS_PE_HEADER; bit 1 store the CRC that the
//               stretch really has (so that the check must pass); bit 2 take
//               the entry point that the PE header really holds; bit 3 take
//               the offset of the first end record signature in the file;
//               bit 4 take archiveStart as given, unreduced
//   bytes 1-4   archiveStart (reduced to the file size + 64 unless bit 4)
//   bytes 5-8   imageCrc
//   bytes 9-12  endRecordOffset (reduced to the file size + 8)
//   bytes 13-16 entryPoint
//   then        the file.
// Each check's verdict is compared with a model of the checks: the stretch
// from 0 (or the end of the PE headers) to archiveStart, with the 4 bytes
// after the first marker taken as zero, through zlib's CRC-32; the end
// record's signature at its offset; the entry point at e_lfanew + 40.
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>

#include "extract/run_state.h"
#include "fuzz/harness.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup/image_checks.h"

namespace {

const uint32_t kAllocLimit = 16u << 20;  // larger blocks are refused

bool RefuseLarge(size_t size) { return size > kAllocLimit; }

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

const char kMarker[] = {0x4B, 0x42, 0x4C, 0x01, 0x73, 0x66, 0x78, 0x02};

// The image CRC's verdict: the CRC of the covered stretch, or false when
// the copy cannot be made or holds no marker.
bool ModelImageCrc(const std::string& file, uint32_t length, uint32_t flags, uint32_t* crc) {
  if (length == 0 || length > 0x7FFFFFFFu || length > kAllocLimit || length > file.size()) return false;
  std::string copy = file.substr(0, length);
  size_t at = copy.find(std::string(kMarker, 8));
  if (at == std::string::npos) return false;
  for (size_t i = at + 8; i < at + 12 && i < length; ++i) copy[i] = 0;
  uint32_t start = 0;
  if (flags & CFG_CRC_SKIPS_PE_HEADER) {
    uint32_t lfanew = length >= 64 ? U32(copy, 60) : length;
    start = lfanew < length && length - lfanew > PE_HEADERS_SKIPPED ? lfanew + PE_HEADERS_SKIPPED : length;
  }
  *crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(copy.data()) + start, length - start));
  return true;
}

std::string SelfFile() {
  static Scratch scratch;
  return scratch.root() + "/image.exe";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitCore();
  if (size < 17) return 0;
  const std::string head(reinterpret_cast<const char*>(data), 17);
  const std::string file(reinterpret_cast<const char*>(data + 17), size - 17);
  const uint8_t mode = data[0];

  StubConfig = StubConfigRecord();
  memcpy(StubConfig.marker, kMarker, sizeof kMarker);
  StubConfig.flags = (mode & 1) ? uint32_t{CFG_CRC_SKIPS_PE_HEADER} : 0u;
  uint32_t start = U32(head, 1);
  StubConfig.archiveStart = (mode & 16) ? start : start % (file.size() + 64);
  StubConfig.imageCrc = U32(head, 5);
  StubConfig.endRecordOffset = U32(head, 9) % (file.size() + 8);
  StubConfig.entryPoint = U32(head, 13);

  uint32_t crc = 0;
  const bool crcReadable = ModelImageCrc(file, StubConfig.archiveStart, StubConfig.flags, &crc);
  if ((mode & 2) && crcReadable) StubConfig.imageCrc = crc;
  uint32_t lfanew = file.size() >= 64 ? U32(file, 60) : 0;
  const bool headersReadable =
      file.size() >= 64 && lfanew <= 0x7FFFFFFFu && uint64_t{lfanew} + PE_HEADERS_SKIPPED <= file.size();
  if ((mode & 4) && headersReadable) StubConfig.entryPoint = U32(file, lfanew + 40);
  if (mode & 8) {
    size_t at = file.find(std::string("PK\x05\x06", 4));
    if (at != std::string::npos) StubConfig.endRecordOffset = static_cast<uint32_t>(at);
  }

  const std::string path = SelfFile();
  {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) FuzzFail("cannot write the scratch file");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
  }
  strcpy(StartupState.SelfPath, path.c_str());
  RunState.archive = FileOpen(path.c_str(), OPEN_SHARE_DENY_WRITE);
  if (RunState.archive == FILE_ERROR) FuzzFail("cannot open the scratch file");
  HostUser.allocFault = RefuseLarge;

  const bool crcPasses = crcReadable && crc == StubConfig.imageCrc;
  int code = RunGuarded([] { CheckImageCrc(StubConfig.archiveStart, StubConfig.imageCrc, StubConfig.marker); });
  if ((code == 0) != crcPasses) FuzzFail("image CRC verdict", std::to_string(code));

  const uint32_t eo = StubConfig.endRecordOffset;
  const bool endPasses = uint64_t{eo} + 4 <= file.size() && file.compare(eo, 4, "PK\x05\x06", 4) == 0;
  code = RunGuarded([] { CheckEndRecord(); });
  if ((code == 0) != endPasses) FuzzFail("end record verdict", std::to_string(code));

  const bool entryPasses = headersReadable && U32(file, lfanew + 40) == StubConfig.entryPoint;
  if ((CheckEntryPoint() == 1) != entryPasses) FuzzFail("entry point verdict");

  HostUser.allocFault = nullptr;
  FileClose(RunState.archive);
  RunState.archive = 0;
  return 0;
}
