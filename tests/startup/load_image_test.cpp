// LoadStubImage on small synthetic self-extractors: each damage is refused
// with its own box, in start-up order, and a sound file loads with its
// header strings.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "extract/run_state.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"
#include "startup/startup.h"
#include "startup_support.h"

namespace {

enum : uint32_t { CONFIG_AT = 0x40, HEADER_AT = 0x100 };

// Stub bytes with the marker, header strings, then a one-entry stored ZIP.
struct Sfx {
  std::vector<uint8_t> bytes;
  uint32_t archiveStart, endRecord, crc;
};

void Put(std::vector<uint8_t>& b, const void* p, size_t n) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  b.insert(b.end(), q, q + n);
}

Sfx MakeSfx() {
  Sfx s;
  std::vector<uint8_t>& b = s.bytes;
  b.assign(HEADER_AT, 0x90);
  const uint8_t marker[8] = {CONFIG_MARKER_BYTES};
  memcpy(&b[CONFIG_AT], marker, 8);
  memset(&b[CONFIG_AT + 8], 0, 4);
  const char strings[] = "C:\\Out\0\0\0\0Info";
  Put(b, strings, sizeof strings);  // five strings, the last with its NUL
  s.archiveStart = static_cast<uint32_t>(b.size());
  const uint8_t local[] = {'P', 'K', 3, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,
                           0,   0,   0, 0, 0,  0, 0, 0, 0, 0, 1, 0, 0, 0, 'a'};
  Put(b, local, sizeof local);
  s.endRecord = static_cast<uint32_t>(b.size());
  const uint8_t end[22] = {'P', 'K', 5, 6};
  Put(b, end, sizeof end);
  s.crc = static_cast<uint32_t>(crc32(0, b.data(), s.archiveStart));
  return s;
}

struct Case {
  const char* name;
  int damage;       // what is changed after the configuration was made
  const char* box;  // null: loads; else the text of the one box
};

enum { NONE, IMAGE_BYTE, ARCHIVE_BYTE, END_RECORD_MOVED, CUT_SHORT, NO_CRC_IMAGE_BYTE, NO_FILE };

TEST(LoadStubImage, RefusesEachDamageWithItsBox) {
  EnsureMessages();
  const std::string message39 = MessageText(MSG_DAMAGED);
  const Case cases[] = {
      {"sound", NONE, nullptr},
      {"image byte changed", IMAGE_BYTE, kHeaderCorruptText},
      {"archive byte changed", ARCHIVE_BYTE, nullptr},
      {"end record moved", END_RECORD_MOVED, message39.c_str()},
      {"cut before the end record", CUT_SHORT, message39.c_str()},
      {"image byte changed, imageCrc 0", NO_CRC_IMAGE_BYTE, nullptr},
      {"file missing", NO_FILE, kHeaderCorruptText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sfx sfx = MakeSfx();
    std::vector<uint8_t> bytes = sfx.bytes;
    ReleaseStartupState();  // LoadStubImage makes the buffers and the table anew
    FreshStartup startup;
    StubConfig.imageCrc = c.damage == NO_CRC_IMAGE_BYTE ? 0 : sfx.crc;
    StubConfig.archiveStart = sfx.archiveStart;
    StubConfig.headerOffset = HEADER_AT;
    StubConfig.endRecordOffset = sfx.endRecord;
    if (c.damage == IMAGE_BYTE || c.damage == NO_CRC_IMAGE_BYTE) bytes[3] ^= 1;
    if (c.damage == ARCHIVE_BYTE) bytes[sfx.archiveStart + 30] ^= 1;
    if (c.damage == END_RECORD_MOVED) bytes.insert(bytes.begin() + sfx.endRecord, 0);
    if (c.damage == CUT_SHORT) bytes.resize(sfx.endRecord);
    TempFile file(bytes);
    strcpy(StartupState.SelfPath, c.damage == NO_FILE ? "no such file.exe" : file.path());

    int code = RunGuarded(LoadStubImage);
    if (c.box) {
      EXPECT_EQ(code, EXIT_FAILED);
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].text, c.box);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(Boxes.empty());
      EXPECT_STREQ(StartupState.UnzipFolder, "C:\\Out");
      EXPECT_STREQ(StartupState.InfoText, "Info");
      EXPECT_STREQ(MessageText(MSG_AUTO), "AUTO");
    }
    ReleaseStartupState();
  }
}

}  // namespace
