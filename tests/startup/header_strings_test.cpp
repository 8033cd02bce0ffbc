// ReadHeaderStrings: the five strings land in their destinations, each copy
// bounded by its destination whatever the block holds.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "extract/run_state.h"
#include "platform/platform.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup/header_strings.h"
#include "startup_support.h"

namespace {

const uint32_t kHeaderOffset = 100;

struct Loaded {
  std::string folder, run, prompt, caption, info;
  bool hasPrompt;
  int code;
};

// Writes a file with `block` at kHeaderOffset, `archiveTail` bytes after it,
// sets StubConfig and reads the strings.
Loaded Load(const std::string& block, uint32_t flags, uint32_t archiveStart = 0) {
  FreshStartup startup;
  // Built as one string: GCC 12 at -O3 takes vector::insert after a sized
  // vector for an overrun (-Warray-bounds) and stops the build.
  const std::string bytes = std::string(kHeaderOffset, 'x') + block + std::string(16, 'z');
  std::vector<uint8_t> file(bytes.begin(), bytes.end());
  TempFile temp(file);
  StubConfig.headerOffset = kHeaderOffset;
  StubConfig.archiveStart = archiveStart ? archiveStart : kHeaderOffset + static_cast<uint32_t>(block.size());
  StubConfig.flags = flags;
  RunState.archive = FileOpen(temp.path(), OPEN_SHARE_DENY_WRITE);
  char* caption = StartupState.CaptionText;
  Loaded r;
  r.code = RunGuarded(ReadHeaderStrings);
  StartupStateRecord& s = StartupState;
  EXPECT_EQ(s.CaptionText, caption) << "UnzipFolder overran into the next field";
  EXPECT_EQ(s.UnzipFolder[UNZIP_FOLDER_MAX_TEXT], 0);
  r.folder = s.UnzipFolder;
  EXPECT_EQ(s.RunCommand[RUN_COMMAND_MAX_TEXT], 0);
  r.run = s.RunCommand;
  r.hasPrompt = s.StartPrompt != nullptr;
  r.prompt = s.StartPrompt ? s.StartPrompt : "";
  r.caption = s.CaptionText;
  r.info = s.InfoText;
  return r;
}

std::string Z(const char* text) { return std::string(text) + '\0'; }

TEST(ReadHeaderStrings, NoBlockLeavesEverythingEmpty) {
  FreshStartup startup;
  StubConfig.headerOffset = 0;
  StubConfig.archiveStart = 5000;
  RunState.archive = 0;  // never read
  EXPECT_EQ(RunGuarded(ReadHeaderStrings), 0);
  EXPECT_EQ(StartupState.UnzipFolder[0], 0);
  EXPECT_EQ(StartupState.StartPrompt, nullptr);
  EXPECT_TRUE(Boxes.empty());
}

TEST(ReadHeaderStrings, StringsGoToTheirPlaces) {
  struct Case {
    const char* name;
    std::string block;
    uint32_t flags;
    std::string folder;
    const char *prompt, *caption, *info;
    bool hasPrompt;
  } cases[] = {
      {"five lone NULs", std::string(5, '\0'), CFG_HAS_CAPTION, "", "", "", "", false},
      {"all five", Z("C:\\Out") + Z("skip") + Z("Go on?") + Z("My Setup") + Z("About this"), CFG_HAS_CAPTION, "C:\\Out",
       "Go on?", "My Setup", "About this", true},
      {"caption without its flag", Z(".") + Z("") + Z("") + Z("My Setup") + Z("info"), CFG_AUTO, ".", "", "", "info",
       false},
      {"block ends before the fifth NUL", Z("dir") + Z("r") + "prompt without end", CFG_HAS_CAPTION, "dir",
       "prompt without end", "", "", true},
      {"block of three bytes", "abc", CFG_HAS_CAPTION, "abc", "", "", "", false},
      {"full block without a NUL", std::string(HEADER_STRINGS_MAX, 'n'), CFG_HAS_CAPTION,
       std::string(UNZIP_FOLDER_MAX_TEXT, 'n'), "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = Load(c.block, c.flags);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.folder, c.folder);
    EXPECT_EQ(r.prompt, c.prompt);
    EXPECT_EQ(r.hasPrompt, c.hasPrompt);
    EXPECT_EQ(r.caption, c.caption);
    EXPECT_EQ(r.info, c.info);
  }
}

TEST(ReadHeaderStrings, RunCommandOnlyWithItsFlag) {
  // String 2 was stepped over before installer mode; without CFG_RUN it
  // still is, whatever it holds.
  const std::string longest(RUN_COMMAND_MAX_TEXT, 'r');
  struct Case {
    const char* name;
    std::string block;
    uint32_t flags;
    std::string run, prompt;
  } cases[] = {
      {"with CFG_RUN", Z("") + Z("setup.exe /S") + Z("Go?") + Z("") + Z(""), CFG_RUN, "setup.exe /S", "Go?"},
      {"without it", Z("") + Z("setup.exe /S") + Z("Go?") + Z("") + Z(""), CFG_AUTO, "", "Go?"},
      {"longest", Z("") + Z(longest.c_str()) + Z("Go?") + Z("") + Z(""), CFG_RUN, longest, "Go?"},
      {"cut at 260", Z("") + Z((longest + "xyz").c_str()) + Z("Go?") + Z("") + Z(""), CFG_RUN, longest, "Go?"},
  };
  for (const Case& c : cases) {
    Loaded r = Load(c.block, c.flags);
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_EQ(r.run, c.run) << c.name;
    EXPECT_EQ(r.prompt, c.prompt) << c.name;
  }
}

TEST(ReadHeaderStrings, LongStringsAreCutAtTheirDestinations) {
  std::string block = Z(std::string(400, 'f').c_str()) + Z("r") + Z(std::string(600, 'p').c_str()) +
                      Z(std::string(100, 'c').c_str()) + std::string(150, 'i');
  ASSERT_LE(block.size(), HEADER_STRINGS_MAX);
  Loaded r = Load(block, CFG_HAS_CAPTION);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.folder, std::string(UNZIP_FOLDER_MAX_TEXT, 'f'));
  EXPECT_EQ(r.prompt, std::string(START_PROMPT_SIZE - 1, 'p'));
  EXPECT_EQ(r.caption, std::string(CAPTION_TEXT_SIZE - 1, 'c'));
  EXPECT_EQ(r.info, std::string(150, 'i'));  // the next strings start after the full ones

  Loaded info = Load(Z("") + Z("") + Z("") + Z("") + std::string(800, 'i'), 0);
  EXPECT_EQ(info.info, std::string(INFO_TEXT_SIZE - 1, 'i'));
}

TEST(ReadHeaderStrings, BlockOfExactly1256BytesIsReadWhole) {
  // The information text ends with the block's last byte.
  std::string info = std::string(499, 'i') + "!";
  std::string block = Z("d") + Z(std::string(HEADER_STRINGS_MAX - 2 - 3 - info.size() - 1, 'r').c_str()) + Z("") +
                      Z("") + Z(info.c_str());
  ASSERT_EQ(block.size(), HEADER_STRINGS_MAX);
  Loaded r = Load(block, 0);
  EXPECT_EQ(r.info, info);
}

TEST(ReadHeaderStrings, LongerBlockIsReadUpTo1256Bytes) {
  std::string block = Z("d") + Z(std::string(1240, 'r').c_str()) + Z("") + Z("") + std::string(400, 'i');
  Loaded r = Load(block, 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.folder, "d");
  EXPECT_EQ(r.info, std::string(HEADER_STRINGS_MAX - 2 - 1241 - 2, 'i'));
}

TEST(ReadHeaderStrings, UnreadableBlockIsHeaderCorrupt) {
  struct Case {
    const char* name;
    uint32_t archiveStart;
  } cases[] = {
      {"block past the end of the file", kHeaderOffset + 4000},
      {"block that ends before it starts", kHeaderOffset - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = Load(Z("a") + Z("") + Z("") + Z("") + Z(""), 0, c.archiveStart);
    EXPECT_EQ(r.code, EXIT_FAILED);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].text, kHeaderCorruptText);
    EXPECT_EQ(Boxes[0].flags, BOX_ICONERROR);
  }
}

}  // namespace
