// Mark-of-the-Web: a self-extractor that came from the internet passes its
// zone on to every file it writes, and nothing else. The host keeps a
// stream as Wine does, as a file "NAME:Zone.Identifier" beside the file, so
// the self-extractor's own mark is planted that way and the files' marks
// are read that way.
#include <gtest/gtest.h>

#include <string>

#include "base/config.h"
#include "extract_support.h"

namespace {

const std::string kStream = ":Zone.Identifier";

TEST(ZoneMark, PassedOnFromTheInternetOnly) {
  struct Case {
    const char* what;
    const char* ownMark;  // null: the self-extractor has none
    uint32_t flags;
    const char* fileMark;  // null: the files get none
  } cases[] = {
      {"internet", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/x.exe\r\n", 0,
       "[ZoneTransfer]\r\nZoneId=3\r\n"},
      {"restricted, LF only", "[ZoneTransfer]\nZoneId=4\n", 0, "[ZoneTransfer]\r\nZoneId=4\r\n"},
      {"intranet", "[ZoneTransfer]\r\nZoneId=2\r\n", 0, nullptr},
      {"no mark", nullptr, 0, nullptr},
      {"a mark without a zone", "[ZoneTransfer]\r\nReferrerUrl=x\r\n", 0, nullptr},
      {"not at a line's start", "[ZoneTransfer] ZoneId=3\r\n", 0, nullptr},
      {"turned off by the builder", "[ZoneTransfer]\r\nZoneId=3\r\n", CFG_NO_ZONE_MARK, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CraftArchive a;
    a.entries.push_back({"a.txt", "first"});
    a.entries.push_back({"sub/", ""});
    a.entries.push_back({"sub/b.bin", std::string(5000, 'b')});
    const std::string zip = BuildZip(a);
    WriteBytes(dir / "x.exe", WrapAsSelfExtractor(zip, 5005, 0, c.flags));
    if (c.ownMark) WriteBytes(dir.path / ("x.exe" + kStream), c.ownMark);
    RunOutcome r = RunArchive(dir / "x.exe", dir / "out");
    ASSERT_EQ(r.code, EXIT_UNZIPPED);
    for (const char* name : {"a.txt", "sub/b.bin"}) {
      const fs::path mark = dir.path / "out" / (std::string(name) + kStream);
      if (c.fileMark) {
        EXPECT_EQ(ReadBytes(mark), c.fileMark) << name;
      } else {
        EXPECT_FALSE(fs::exists(mark)) << name;
      }
    }
    // Folders get none.
    EXPECT_FALSE(fs::exists(dir.path / "out" / ("sub" + kStream)));
  }
}

}  // namespace
