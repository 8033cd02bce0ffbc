// CheckImageCrc, CheckEndRecord and CheckEntryPoint on small synthetic
// images whose CRCs are computed with zlib.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "extract/run_state.h"
#include "platform/platform.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup/image_checks.h"
#include "base/messages.h"
#include "base/signatures.h"
#include "startup_support.h"

namespace {

const uint8_t kMarker[8] = {CONFIG_MARKER_BYTES};

// Offsets of the synthetic image.
enum : uint32_t {
  LFANEW = 0x80,
  SECTION_TABLE = LFANEW + PE_HEADERS_SKIPPED,  // first byte after the PE headers
  CODE = 0x200,
  CONFIG = 0x300,   // the marker; the CRC field follows it
  HEADER = 0x400,   // header strings
  ARCHIVE = 0x420,  // archiveStart
  END_RECORD = 0x460,
  IMAGE_SIZE = 0x480,
  ENTRY = 0x1234,
};

void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> MakeImage() {
  std::vector<uint8_t> b(IMAGE_SIZE);
  for (uint32_t i = 0; i < IMAGE_SIZE; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 60, LFANEW);
  memcpy(&b[LFANEW], "PE\0\0", 4);
  Put32(b, LFANEW + 40, ENTRY);
  memcpy(&b[CONFIG], kMarker, 8);
  memcpy(&b[END_RECORD], "PK\x05\x06", 4);
  return b;
}

// The CRC the builder would store: the stretch with the 4 bytes after the
// marker at `configAt` taken as zero.
uint32_t ExpectedCrc(std::vector<uint8_t> b, uint32_t start, uint32_t length, uint32_t configAt) {
  for (uint32_t i = configAt + 8; i < configAt + 12 && i < length; ++i) b[i] = 0;
  return static_cast<uint32_t>(crc32(0, b.data() + start, length - start));
}

uint32_t gLength, gStored;
void CallCheckImageCrc() { CheckImageCrc(gLength, gStored, kMarker); }

// Runs CheckImageCrc over a file holding `image`: 0 on success, EXIT_FAILED
// after the header-corrupt box.
int CheckCrc(const std::vector<uint8_t>& image, uint32_t flags, uint32_t length, uint32_t stored) {
  FreshStartup startup;
  BuildCrcTable();
  TempFile file(image);
  RunState.archive = FileOpen(file.path(), OPEN_SHARE_DENY_WRITE);
  StubConfig.flags = flags;
  gLength = length;
  gStored = stored;
  int code = RunGuarded(CallCheckImageCrc);
  if (code) {
    EXPECT_EQ(Boxes.size(), 1u);
    if (!Boxes.empty()) {
      EXPECT_EQ(Boxes[0].text, kHeaderCorruptText);
    }
  }
  return code;
}

TEST(CheckImageCrc, FlippedBytesInAndOutsideTheStretch) {
  const std::vector<uint8_t> image = MakeImage();
  struct Case {
    const char* name;
    uint32_t at;  // byte flipped after the CRC was computed; IMAGE_SIZE: none
    int failsFromZero;
    int failsSkippingHeaders;
  } cases[] = {
      {"untouched", IMAGE_SIZE, 0, 0},
      {"DOS header", 2, EXIT_FAILED, 0},
      {"PE headers", LFANEW + 20, EXIT_FAILED, 0},
      {"last byte of the PE headers", SECTION_TABLE - 1, EXIT_FAILED, 0},
      {"section table", SECTION_TABLE, EXIT_FAILED, EXIT_FAILED},
      {"code", CODE + 5, EXIT_FAILED, EXIT_FAILED},
      {"configuration block", CONFIG + 20, EXIT_FAILED, EXIT_FAILED},
      {"stored CRC field", CONFIG + 9, 0, 0},
      {"header strings", HEADER + 3, EXIT_FAILED, EXIT_FAILED},
      {"last byte before the archive", ARCHIVE - 1, EXIT_FAILED, EXIT_FAILED},
      {"archive", ARCHIVE, 0, 0},
      {"end record", END_RECORD + 8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> changed = image;
    if (c.at < IMAGE_SIZE) changed[c.at] ^= 0x20;
    EXPECT_EQ(CheckCrc(changed, 0, ARCHIVE, ExpectedCrc(image, 0, ARCHIVE, CONFIG)), c.failsFromZero);
    EXPECT_EQ(
        CheckCrc(changed, CFG_CRC_SKIPS_PE_HEADER | 0x22, ARCHIVE, ExpectedCrc(image, SECTION_TABLE, ARCHIVE, CONFIG)),
        c.failsSkippingHeaders);
  }
}

TEST(CheckImageCrc, FirstMarkerIsTheRecord) {
  std::vector<uint8_t> image = MakeImage();
  memcpy(&image[CODE], kMarker, 8);  // an earlier copy of the marker
  EXPECT_EQ(CheckCrc(image, 0, ARCHIVE, ExpectedCrc(image, 0, ARCHIVE, CODE)), 0);
  EXPECT_EQ(CheckCrc(image, 0, ARCHIVE, ExpectedCrc(image, 0, ARCHIVE, CONFIG)), EXIT_FAILED);
}

TEST(CheckImageCrc, OddLayoutsStayInsideTheCopy) {
  std::vector<uint8_t> image = MakeImage();
  // Marker within the last 11 bytes of the stretch: only the part of the
  // CRC field inside the copy counts as zero.
  for (uint32_t tail : {8u, 9u, 10u, 11u}) {
    std::vector<uint8_t> b = image;
    memset(&b[CONFIG], 0, 8);
    memcpy(&b[ARCHIVE - tail], kMarker, 8);
    SCOPED_TRACE(tail);
    EXPECT_EQ(CheckCrc(b, 0, ARCHIVE, ExpectedCrc(b, 0, ARCHIVE, ARCHIVE - tail)), 0);
  }
  // A start offset at or beyond the end of the copy: nothing is covered.
  for (uint32_t lfanew : {uint32_t{ARCHIVE - PE_HEADERS_SKIPPED}, uint32_t{ARCHIVE}, 0xFFFFFFF0u}) {
    std::vector<uint8_t> b = image;
    Put32(b, 60, lfanew);
    SCOPED_TRACE(lfanew);
    EXPECT_EQ(CheckCrc(b, CFG_CRC_SKIPS_PE_HEADER, ARCHIVE, ExpectedCrc(b, 0, ARCHIVE, CONFIG)), EXIT_FAILED);
  }
  // A copy too short for the DOS header, with the marker in it.
  std::vector<uint8_t> tiny(kMarker, kMarker + 8);
  tiny.resize(20);
  EXPECT_EQ(CheckCrc(tiny, CFG_CRC_SKIPS_PE_HEADER, 20, 1), EXIT_FAILED);
  EXPECT_EQ(CheckCrc(tiny, 0, 20, ExpectedCrc(tiny, 0, 20, 0)), 0);
}

TEST(CheckImageCrc, Refusals) {
  std::vector<uint8_t> image = MakeImage();
  uint32_t good = ExpectedCrc(image, 0, ARCHIVE, CONFIG);
  std::vector<uint8_t> noMarker = image;
  noMarker[CONFIG] ^= 1;
  EXPECT_EQ(CheckCrc(noMarker, 0, ARCHIVE, good), EXIT_FAILED) << "marker missing";
  EXPECT_EQ(CheckCrc(image, 0, IMAGE_SIZE + 1, good), EXIT_FAILED) << "stretch longer than the file";
  EXPECT_EQ(CheckCrc(image, 0, 0, good), EXIT_FAILED) << "empty stretch";
  EXPECT_EQ(CheckCrc(image, 0, ARCHIVE, good ^ 1), EXIT_FAILED) << "stored value differs";
}

TEST(CheckEndRecord, SignatureMustBeWhereRecorded) {
  EnsureMessages();
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t fileSize;
    int code;
  } cases[] = {
      {"in place", END_RECORD, IMAGE_SIZE, 0},
      {"moved", END_RECORD + 1, IMAGE_SIZE, EXIT_FAILED},
      {"moved back", END_RECORD - 4, IMAGE_SIZE, EXIT_FAILED},
      {"file cut inside the record", END_RECORD, END_RECORD + 3, EXIT_FAILED},
      {"file cut before the record", END_RECORD, ARCHIVE, EXIT_FAILED},
      {"offset beyond any file", 0x90000000u, IMAGE_SIZE, EXIT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = MakeImage();
    image.resize(c.fileSize);
    FreshStartup startup;
    BuildSignatures();
    TempFile file(image);
    RunState.archive = FileOpen(file.path(), OPEN_SHARE_DENY_WRITE);
    StubConfig.endRecordOffset = c.offset;
    EXPECT_EQ(RunGuarded(CheckEndRecord), c.code);
    if (c.code) {
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_STREQ(Boxes[0].text.c_str(), MessageText(MSG_DAMAGED));
      EXPECT_EQ(Boxes[0].flags, BOX_ICONERROR);
    }
  }
}

TEST(CheckEntryPoint, ComparesThePeHeader) {
  struct Case {
    const char* name;
    uint32_t lfanew;
    uint32_t fileSize;
    uint32_t expected;
    int result;
  } cases[] = {
      {"same", LFANEW, IMAGE_SIZE, ENTRY, 1},
      {"changed", LFANEW, IMAGE_SIZE, ENTRY + 1, 0},
      {"PE headers cut short", LFANEW, LFANEW + 100, ENTRY, 0},
      {"shorter than the DOS header", LFANEW, 63, ENTRY, 0},
      {"e_lfanew beyond the file", 0x7FFFFFF0u, IMAGE_SIZE, ENTRY, 0},
      {"e_lfanew negative as a seek", 0x80000000u, IMAGE_SIZE, ENTRY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = MakeImage();
    Put32(image, 60, c.lfanew);
    image.resize(c.fileSize);
    FreshStartup startup;
    TempFile file(image);
    strcpy(StartupState.SelfPath, file.path());
    StubConfig.entryPoint = c.expected;
    EXPECT_EQ(CheckEntryPoint(), c.result);
    EXPECT_TRUE(Boxes.empty());
  }
  {
    FreshStartup startup;
    strcpy(StartupState.SelfPath, "no such file here.exe");
    EXPECT_EQ(CheckEntryPoint(), 0);
  }
}

}  // namespace
