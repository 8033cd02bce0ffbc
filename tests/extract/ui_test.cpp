// Progress reporting, the cancel poll during a run, and the default folder
// and folder-name rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <optional>

#include "extract/run_events.h"
#include "extract/run_state.h"
#include "extract/text.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "base/abort.h"
#include "base/config.h"
#include "base/globals.h"
#include "base/messages.h"
#include "startup/startup.h"
#include "extract_support.h"
#include "ui/folder.h"
#include "ui/run_progress.h"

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
      {60000, 29, 0, 0},    // below 64 KiB: no move during the run
      {1000, 100, 3, 100},  // more output than announced: held at 100
      {0xFFFFFFFF, 0x1FFFFF, 0x1FFFFF / 32, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalSize);
    SavedGlobals saved;
    StubConfig.totalSize = c.totalSize;
    RunState = RunStateRecord();
    RunProgress.meterShown = 1;
    MeterMoves.clear();
    HostUser.meterPosition = RecordMeter;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < c.output; ++i) {
      ReportProgress(2048);
      uint32_t p = ProgressPercentage();
      ASSERT_GE(p, previous);
      ASSERT_LE(p, 100u);
      uint64_t exact = c.totalSize ? uint64_t{RunProgress.total} * 100 / c.totalSize : 0;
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
  RunProgress.meterShown = 1;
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
  ASSERT_EQ(EXIT_UNZIPPED, r.code);
  EXPECT_EQ(4096u, RunProgress.total);
  EXPECT_EQ((std::vector<std::string>{"Unzipping w2048.bin", "Unzipping w2049.bin", "Unzipping small.txt"}),
            StatusLines);
}

// The dialog is looked at by time, not by bytes: the queue at most every
// 10 ms, the meter and the status line at most every 33 ms (and the meter
// still at most once per 64 KiB). The clock is scripted: each output window
// takes `usPerWindow` microseconds, from a run on a fast disk to one on a
// diskette. Whatever the speed, a poll is never more than one window late,
// and what a skipped paint left behind is shown before a question.
uint64_t NowUs;
uint32_t ScriptedClock() { return static_cast<uint32_t>(NowUs / 1000); }
std::vector<uint64_t> PollTimesUs;
int RecordPoll() {
  PollTimesUs.push_back(NowUs);
  return 0;
}
std::vector<uint64_t> MoveTimesUs;
void RecordMeterTime(uint32_t position) {
  MoveTimesUs.push_back(NowUs);
  MeterMoves.push_back(position);
}

TEST(Cadence, PollsAndMeterGoByTime) {
  const uint64_t kWindows = 3000;  // 6 MB of output
  for (uint64_t usPerWindow : {0u, 20u, 300u, 2000u, 15000u, 60000u}) {
    SCOPED_TRACE(usPerWindow);
    SavedGlobals saved;
    StubConfig.totalSize = static_cast<uint32_t>(kWindows * 2048);
    RunState = RunStateRecord();
    RunProgress.meterShown = 1;
    NowUs = 5000000;  // the clock does not start at 0
    RunProgress.pollTick = RunProgress.meterTick = ScriptedClock();
    PollTimesUs.clear();
    MoveTimesUs.clear();
    MeterMoves.clear();
    HostUser.tickCount = ScriptedClock;
    HostUser.userInput = RecordPoll;
    HostUser.meterPosition = RecordMeterTime;
    uint64_t lastPollUs = NowUs;
    for (uint64_t i = 0; i < kWindows; ++i) {
      NowUs += usPerWindow;
      ReportProgress(2048);
      ASSERT_FALSE(StopRequested());
      // Never more than the interval and one window after the last poll
      // (1 ms of slack for the clock's whole milliseconds).
      if (!PollTimesUs.empty()) lastPollUs = PollTimesUs.back();
      ASSERT_LE(NowUs - lastPollUs, 10000 + usPerWindow + 1000) << "window " << i;
    }
    for (size_t k = 1; k < PollTimesUs.size(); ++k)
      ASSERT_GE(PollTimesUs[k] - PollTimesUs[k - 1], 9000u) << "poll " << k;
    for (size_t k = 1; k < MoveTimesUs.size(); ++k)
      ASSERT_GE(MoveTimesUs[k] - MoveTimesUs[k - 1], 32000u) << "move " << k;
    // At most one move per 64 KiB of output, and at most ~30 a second.
    uint64_t elapsedMs = kWindows * usPerWindow / 1000;
    EXPECT_LE(MeterMoves.size(), kWindows / 32);
    EXPECT_LE(MeterMoves.size(), elapsedMs / 33 + 1);
    // The final state is shown before a box: the meter reaches 100.
    RefreshProgress();
    ASSERT_FALSE(MeterMoves.empty());
    EXPECT_EQ(100u, MeterMoves.back());
  }
}

// Entries that follow each other faster than the repaint interval name
// themselves in the status line at most ~30 times a second; the entry
// that a skipped paint left unnamed is named before a question and while a
// box waits, and only once.
TEST(Cadence, StatusLineNamesTheLastEntryBeforeABox) {
  SavedGlobals saved;
  // A message table whose only text is the status line's: it lies after
  // MSG_UNZIPPING empty ones.
  std::string store(MSG_UNZIPPING, '\0');
  store += std::string("Unzipping %s") + '\0';
  struct StoreGuard {
    char* saved = MessageStore;
    ~StoreGuard() { MessageStore = saved; }
  } storeGuard;
  MessageStore = store.data();
  RunState = RunStateRecord();
  NowUs = 1000000;
  RunProgress.statusTick = ScriptedClock();
  StatusLines.clear();
  HostUser.tickCount = ScriptedClock;
  HostUser.statusText = RecordStatus;
  for (int i = 0; i < 500; ++i) {
    NowUs += 1000;  // an entry per millisecond
    FormatText(RunState.outputName, "C:\\out\\f%d.txt", i);
    ReportEntryStart(RunState.outputName);
  }
  EXPECT_LE(StatusLines.size(), 500u / 33 + 1);
  EXPECT_GE(StatusLines.size(), 500u / 34);
  ASSERT_TRUE(RunProgress.statusOwed);
  ShowOwedProgress();
  ASSERT_FALSE(StatusLines.empty());
  EXPECT_EQ("Unzipping f499.txt", StatusLines.back());
  size_t shown = StatusLines.size();
  ShowOwedProgress();  // a box that waits calls it again and again
  EXPECT_EQ(shown, StatusLines.size());
  // The same before the overwrite and abort questions.
  NowUs += 1000;
  TextCopy(RunState.outputName, "C:\\out\\last.txt");
  ReportEntryStart(RunState.outputName);
  EXPECT_EQ(shown, StatusLines.size());
  RefreshProgress();
  EXPECT_EQ("Unzipping last.txt", StatusLines.back());
}

// A click during a long run asks "Abort unzip operation?"; No goes on, Yes
// ends the run (EXIT_STOPPED) and leaves the partial file closed on disk.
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
  EXPECT_EQ(EXIT_STOPPED, code);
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
      if (saved_[i])
        setenv(names[i], saved_[i]->c_str(), 1);
      else
        unsetenv(names[i]);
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
    if (c.tmp)
      setenv("TMP", c.tmp, 1);
    else
      unsetenv("TMP");
    if (c.temp)
      setenv("TEMP", c.temp, 1);
    else
      unsetenv("TEMP");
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

// Folders are UTF-8: no byte of a character of two bytes or more is a
// separator, so such a folder is taken whole, and only its own last
// backslash is dropped.
TEST_F(DefaultFolder, Utf8Folders) {
  setenv("TMP", "C:\\\xE7\x94\xA8\xE6\x88\xB7 Zo\xC3\xAB\\", 1);  // "C:\用户 Zoë\"
  setenv("TEMP", "C:\\plain", 1);
  char dest[UNZIP_FOLDER_TEXT_SIZE] = "";
  EXPECT_TRUE(ChooseDefaultFolder(dest));
  EXPECT_STREQ("C:\\\xE7\x94\xA8\xE6\x88\xB7 Zo\xC3\xAB", dest);
}

TEST(FolderRules, TrailingBackslashes) {
  const std::pair<const char*, const char*> strip[] = {
      {"C:\\TEMP\\", "C:\\TEMP"},
      {"C:\\", "C:\\"},
      {"x\\\\", "x\\\\"},
      {"\\\\", "\\\\"},
      {"ab\\", "ab"},
      {"a\\", "a\\"},
      {"", ""},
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
