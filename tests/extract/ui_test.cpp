// Progress reporting, the cancel poll during a run, and the default folder
// and folder-name rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <optional>

#include "extract/run_state.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "stub/abort.h"
#include "stub/config.h"
#include "stub/globals.h"
#include "stub/startup.h"
#include "support.h"
#include "extract/text.h"
#include "ui/folder.h"
#include "extract/run_events.h"
#include "ui/progress.h"

namespace {

std::vector<uint32_t> MeterMoves;
void RecordMeter(uint32_t position) { MeterMoves.push_back(position); }

// The meter follows the output: once per 64 KiB, rounded down, never
// falling back, whatever the size, and never dividing by zero.
TEST(Progress, PercentageOverTheWholeRange) {
  struct Case {
    uint32_t totalSize;
    uint32_t output;  // in 2048-byte flushes
    size_t moves;
    uint32_t last;
  };
  const Case cases[] = {
      {100000000, 100000000 / 2048, 100000000 / 2048 / 32, 99},
      {0, 1000, 1000 / 32, 0},
      {60000, 29, 0, 0},            // below 64 KiB: no move during the run
      {1000, 100, 3, 100},          // more output than announced: held at 100
      {0xFFFFFFFF, 0x1FFFFF, 0x1FFFFF / 32, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalSize);
    SavedGlobals saved;
    StubConfig.totalSize = c.totalSize;
    RunState = RunStateRecord();
    RunState.meterShown = 1;
    MeterMoves.clear();
    HostUser.meterPosition = RecordMeter;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < c.output; ++i) {
      ReportProgress(2048);
      uint32_t p = ProgressPercentage();
      ASSERT_GE(p, previous);
      ASSERT_LE(p, 100u);
      uint64_t exact = c.totalSize ? uint64_t{RunState.progressTotal} * 100 / c.totalSize : 0;
      ASSERT_EQ(exact > 100 ? 100 : exact, p);
      previous = p;
    }
    EXPECT_EQ(c.moves, MeterMoves.size());
    if (!MeterMoves.empty()) {
      EXPECT_EQ(c.last, MeterMoves.back());
    }
  }
}

TEST(Progress, HiddenMeterIsNotMovedAndRefreshOnlyWhenShown) {
  SavedGlobals saved;
  RunState = RunStateRecord();
  MeterMoves.clear();
  HostUser.meterPosition = RecordMeter;
  for (int i = 0; i < 100; ++i) ReportProgress(2048);
  RefreshProgress();
  EXPECT_TRUE(MeterMoves.empty());
  RunState.meterShown = 1;
  RefreshProgress();
  EXPECT_EQ(1u, MeterMoves.size());
}

std::vector<std::string> StatusLines;
void RecordStatus(const char* text) { StatusLines.push_back(text); }

// Only full windows reach the progress total; the last part of each entry
// is written without it. Entries with data name themselves in the status
// line; empty ones do not.
TEST(Progress, FlushesCountedAndEntriesNamed) {
  TempDir dir;
  CraftArchive a;
  a.entries.push_back({"w2048.bin", NoiseBytes(2048, 1)});
  a.entries.push_back({"w2049.bin", NoiseBytes(2049, 2)});
  a.entries.push_back({"sub/small.txt", "small"});
  a.entries.push_back({"empty.txt", ""});
  WriteBytes(dir / "t.zip", BuildZip(a));
  StatusLines.clear();
  SavedGlobals saved;
  HostUser.statusText = RecordStatus;
  RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
  ASSERT_EQ(0, r.code);
  EXPECT_EQ(4096u, RunState.progressTotal);
  EXPECT_EQ((std::vector<std::string>{"Unzipping w2048.bin", "Unzipping w2049.bin", "Unzipping small.txt"}),
            StatusLines);
}

// A click during a long run asks "Abort unzip operation?"; No goes on, Yes
// ends the run with code 2 and leaves the partial file closed on disk.
int Polls;
std::vector<int> AbortAnswers;
std::vector<std::string> AbortQuestions;
int ClickEveryTenthPoll() { return ++Polls % 10 == 0; }
int AnswerAbort(const char* text, const char*, unsigned flags) {
  if ((flags & 0xF) != BOX_YESNO) return ANSWER_OK;
  AbortQuestions.push_back(text);
  EXPECT_EQ(unsigned{BOX_YESNO | BOX_ICONQUESTION | BOX_DEFBUTTON2}, flags);
  int a = AbortAnswers.front();
  AbortAnswers.erase(AbortAnswers.begin());
  return a;
}

TEST(Cancel, ClickAnsweredNoThenYes) {
  TempDir dir;
  CraftArchive a;
  a.entries.push_back({"big.bin", NoiseBytes(200000, 3)});
  WriteBytes(dir / "t.zip", BuildZip(a));
  Polls = 0;
  AbortAnswers = {ANSWER_NO, ANSWER_YES};
  AbortQuestions.clear();
  SavedGlobals saved;
  HostUser.userInput = ClickEveryTenthPoll;
  HostRunOptions o;
  std::string zip = (dir / "t.zip").string(), out = (dir / "out").string();
  o.archivePath = zip.c_str();
  o.outputFolder = out.c_str();
  o.listFiles = o.printErrors = false;
  o.answerBox = AnswerAbort;
  int code = HostRunExtraction(o);
  EXPECT_EQ(2, code);
  EXPECT_EQ(2u, AbortQuestions.size());
  EXPECT_EQ("Abort unzip operation?", AbortQuestions[0]);
  // Twenty windows were written before the Yes; the file was closed then.
  EXPECT_EQ(20u * 2048, fs::file_size(dir / "out" / "big.bin"));
  EXPECT_EQ(0, RunState.output);
  EXPECT_EQ(0, RunState.inRun);
}

// The default folder: TMP, else TEMP, else TEMP in the Windows folder
// (created when missing); values that do not fit are never read.
class DefaultFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"TMP", "TEMP"}) {
      const char* old = getenv(v);
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
    StartupState = StartupStateRecord();
    ASSERT_TRUE(AllocateTextBuffers());
    ASSERT_TRUE(LoadMessages());
  }
  void TearDown() override {
    const char* names[] = {"TMP", "TEMP"};
    for (int i = 0; i < 2; ++i) {
      if (saved_[i]) setenv(names[i], saved_[i]->c_str(), 1);
      else unsetenv(names[i]);
    }
    ReleaseStartupState();
  }
  // The message table, through the start-up's own unpacking of a plain
  // archive's image.
  bool LoadMessages() {
    WriteBytes(dir_ / "empty.zip", BuildZip(CraftArchive()));
    std::string path = (dir_ / "empty.zip").string();
    strcpy(StartupState.SelfPath, path.c_str());
    StubConfig = StubConfigRecord();
    RecoveryPointRecord point;
    RecoveryPointRecord* outer = AbortState.RecoveryPoint;
    bool ok = false;
    if (ESTABLISH_RECOVERY_POINT(point) == 0) {
      LoadStubImage();
      ok = true;
    }
    AbortState.RecoveryPoint = outer;
    return ok;
  }
  // First, so that it is put back last: after TearDown has released what
  // SetUp made.
  SavedGlobals globals_;
  TempDir dir_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(DefaultFolder, Sources) {
  fs::path windows = dir_ / "WINDOWS";
  fs::create_directories(windows);
  std::string win = windows.string();
  struct Case {
    const char* what;
    const char* tmp;
    const char* temp;
    const char* windowsFolder;
    bool tempIsFile;
    const char* expected;  // null: none found
  };
  const std::string longValue(261, 'x');
  const Case cases[] = {
      {"TMP with a trailing backslash", "C:\\TEMP\\", "D:\\other", nullptr, false, "C:\\TEMP"},
      {"TMP empty, TEMP a root", "", "D:\\", nullptr, false, "D:\\"},
      {"TMP naming no folder", "Z:\\no\\such", nullptr, nullptr, false, "Z:\\no\\such"},
      {"TMP too long, TEMP used", longValue.c_str(), "E:\\t", nullptr, false, "E:\\t"},
      {"Windows folder, TEMP created", nullptr, nullptr, win.c_str(), false, nullptr},
      {"Windows folder with a file named TEMP", nullptr, nullptr, win.c_str(), true, ""},
      {"nothing at all", nullptr, nullptr, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tmp) setenv("TMP", c.tmp, 1); else unsetenv("TMP");
    if (c.temp) setenv("TEMP", c.temp, 1); else unsetenv("TEMP");
    HostUser.windowsFolder = c.windowsFolder;
    fs::remove_all(windows / "TEMP");
    if (c.tempIsFile) WriteBytes(windows / "TEMP", "file");
    char dest[264] = "";
    bool found = ChooseDefaultFolder(dest);
    if (c.expected && !*c.expected) {
      EXPECT_FALSE(found);
      EXPECT_STREQ("", dest);
    } else if (c.expected) {
      EXPECT_TRUE(found);
      EXPECT_STREQ(c.expected, dest);
    } else {
      EXPECT_TRUE(found);
      EXPECT_EQ(win + "\\TEMP", dest);
      EXPECT_TRUE(fs::is_directory(windows / "TEMP"));
    }
  }
}

bool ShiftJisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

TEST_F(DefaultFolder, DoubleByteSeparators) {
  // 0x95 0x5C is one character on code page 932, two on a single-byte one.
  const char* table = "C:\\\x95\x5C\\x";
  EXPECT_FALSE(HasUnsupportedCharacters(table));
  EXPECT_FALSE(HasUnsupportedCharacters(""));
  EXPECT_FALSE(HasUnsupportedCharacters(nullptr));
  HostUser.isLeadByte = ShiftJisLead;
  EXPECT_TRUE(HasUnsupportedCharacters(table));
  EXPECT_TRUE(HasUnsupportedCharacters("\x81/"));
  EXPECT_FALSE(HasUnsupportedCharacters("C:\\\x82\xA0\\x"));
  EXPECT_FALSE(HasUnsupportedCharacters("\x81"));  // a lead byte at the end
  setenv("TMP", table, 1);
  setenv("TEMP", "C:\\plain", 1);
  char dest[264] = "";
  EXPECT_TRUE(ChooseDefaultFolder(dest));
  EXPECT_STREQ("C:\\plain", dest);
}

TEST(FolderRules, TrailingBackslashes) {
  const std::pair<const char*, const char*> strip[] = {
      {"C:\\TEMP\\", "C:\\TEMP"}, {"C:\\", "C:\\"}, {"x\\\\", "x\\\\"}, {"\\\\", "\\\\"},
      {"ab\\", "ab"},             {"a\\", "a\\"},   {"", ""},
  };
  for (auto& c : strip) {
    char text[16];
    strcpy(text, c.first);
    StripTrailingBackslash(text);
    EXPECT_STREQ(c.second, text) << c.first;
  }
  const std::pair<const char*, const char*> append[] = {
      {"", "\\"}, {"C:", "C:\\"}, {"a/", "a/"}, {"a\\", "a\\"}, {"a", "a\\"},
  };
  for (auto& c : append) {
    char text[16];
    strcpy(text, c.first);
    AppendBackslash(text);
    EXPECT_STREQ(c.second, text) << c.first;
  }
}

}  // namespace
