// Archives built to attack the extractor: names that leave the unzip folder
// or name devices and streams, names at the length limit, sizes that lie,
// data that runs into the central directory, overlapping entries, and
// deflate streams that expand without end. Each one must end the run in an
// orderly way, with nothing outside the unzip folder and the files that
// came before intact.
#include <gtest/gtest.h>
#include <stdio.h>

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "extract/input.h"
#include "extract/paths.h"
#include "fuzz/harness.h"
#include "platform/platform.h"
#include "tests/support/zip_build.h"

namespace {

const char kNameTooLong[] =
    "Zip contains filenames longer than are allowed by\nWindows. Tarvok Self-Extractor cannot "
    "process this\nZip file.";
const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";

std::string Text(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
  return s;
}

const std::string kOk = Text(3000, 1);

std::string Archive(std::vector<CraftEntry> entries) {
  CraftArchive archive;
  archive.entries = std::move(entries);
  return BuildZip(archive);
}

ScratchOutcome Extract(const Scratch& scratch, const std::string& archive, ScratchOptions options = ScratchOptions()) {
  return RunInScratch(scratch, reinterpret_cast<const uint8_t*>(archive.data()), archive.size(), options);
}

std::string UnsafeText(const std::string& name) {
  char text[600];
  snprintf(text, sizeof text, kUnsafeNameText, name.c_str());
  return text;
}

std::string ReadErrorText(const Scratch& s, int code) {
  return "Error reading " + s.archivePath() + ".  Possible cause: bad disk or file transfer error. <" +
         std::to_string(code) + ">";
}

// Names that would reach outside the unzip folder or that Windows reads as
// something other than a plain file: refused before anything of the entry
// is written, after the entry before it was extracted.
TEST(AdversarialArchives, UnsafeNamesAreRefused) {
  const char* names[] = {
      "../evil.txt",
      "a/../../evil.txt",
      "..\\evil.txt",
      "sub/..",
      "/abs.txt",
      "\\abs.txt",
      "//server/share/x",
      "C:evil.txt",
      "C:\\evil.txt",
      "c:/evil.txt",
      "CON",
      "aux.txt",
      "dir/nul",
      "LPT1.log",
      "com9",
      "Con .txt",
      "file.txt:stream",
      "file.txt::$DATA",
      ". ./x",
      "dir/... /x",
      "",
      "/",
      "\\",
      "//\\/",
  };
  Scratch scratch;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string archive = Archive({{"ok.txt", kOk}, {name, "payload"}});
    ScratchOutcome r = Extract(scratch, archive);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(r.code, EXIT_FAILED);
    ASSERT_EQ(r.boxes.errors.size(), 1u);
    EXPECT_EQ(r.boxes.errors[0], UnsafeText(name));
    EXPECT_EQ(ListTree(scratch.outFolder()), std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(ReadFileBytes(scratch.outFolder() + "/ok.txt"), kOk);
  }
}

TEST(AdversarialArchives, NameOf200BytesIsTakenAnd201Refused) {
  Scratch scratch;
  const std::string n200(200, 'n'), n201(201, 'n');
  ScratchOutcome r = Extract(scratch, Archive({{"ok.txt", kOk}, {n200, "two hundred"}}));
  EXPECT_EQ(r.fault, "");
  EXPECT_EQ(r.code, EXIT_UNZIPPED);
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(ReadFileBytes(scratch.outFolder() + "/" + n200), "two hundred");

  r = Extract(scratch, Archive({{"ok.txt", kOk}, {n201, "two hundred and one"}}));
  EXPECT_EQ(r.fault, "");
  EXPECT_EQ(r.code, EXIT_FAILED);
  ASSERT_EQ(r.boxes.errors.size(), 1u);
  EXPECT_EQ(r.boxes.errors[0], kNameTooLong);
  EXPECT_EQ(ListTree(scratch.outFolder()), std::vector<std::string>{"ok.txt"});
}

// Sizes that lie, data that runs into the central directory, and entries
// that overlap. The expected outcome is the one the walker's rules give:
// it reads the local headers in file order and believes their sizes.
TEST(AdversarialArchives, LyingSizesAndOverlaps) {
  Scratch scratch;
  const CraftEntry ok("ok.txt", kOk);
  const uint32_t kHuge = 0xFFFFFFFFu;
  struct Case {
    const char* label;
    std::string archive;
    ExitCode code;
    int files;
    std::string error;  // the one error box; empty: none. "~x": contains x
    std::vector<std::string> tree;
  };
  std::vector<Case> cases;

  {  // a stored entry claiming 4 GiB of data
    CraftEntry big("big.bin", Text(100, 2));
    big.compressedSize = big.uncompressedSize = kHuge;
    cases.push_back({"stored entry claiming 4 GiB",
                     Archive({ok, big}),
                     EXIT_FAILED,
                     1,
                     ReadErrorText(scratch, 2),
                     {"big.bin", "ok.txt"}});
  }
  {  // a deflated entry claiming 4 GiB of data
    CraftEntry big("big.txt", Text(5000, 3));
    big.method = 8;
    big.compressedSize = big.uncompressedSize = kHuge;
    cases.push_back({"deflated entry claiming 4 GiB",
                     Archive({ok, big}),
                     EXIT_FAILED,
                     1,
                     ReadErrorText(scratch, 2),
                     {"big.txt", "ok.txt"}});
  }
  {  // a folder entry whose data (4 GiB - 2) are skipped by seeking
    CraftEntry dir("dir/", "");
    dir.compressedSize = kHuge - 1;
    cases.push_back({"folder entry skipping 4 GiB",
                     Archive({ok, dir}),
                     EXIT_FAILED,
                     1,
                     ReadErrorText(scratch, 9),
                     {"dir/", "ok.txt"}});
  }
  {  // data that runs exactly to the end of the file, over the central directory
    CraftEntry into("into.bin", Text(100, 4));
    std::string local = LocalRecords({ok, into});
    uint32_t intoAt = static_cast<uint32_t>(LocalRecords({ok}).size());
    std::string cd = CentralDirectory({ok, into}, {0, intoAt}, static_cast<uint32_t>(local.size()));
    into.compressedSize = static_cast<int64_t>(into.data.size() + cd.size());
    local = LocalRecords({ok, into});
    // Stored data longer than the entry's size: the output passes the size,
    // and the file goes.
    cases.push_back(
        {"data over the central directory", local + cd, EXIT_FAILED, 1, ReadErrorText(scratch, 2), {"ok.txt"}});
    into.compressedSize += 1;
    cases.push_back({"data past the end of the file",
                     LocalRecords({ok, into}) + cd,
                     EXIT_FAILED,
                     1,
                     ReadErrorText(scratch, 2),
                     {"into.bin", "ok.txt"}});
  }
  {  // a central directory with two records for one local header
    std::string local = LocalRecords({ok});
    CraftEntry twin = ok;
    twin.name = "twin.txt";
    cases.push_back({"two central records, one local entry",
                     local + CentralDirectory({ok, twin}, {0, 0}, static_cast<uint32_t>(local.size())),
                     EXIT_UNZIPPED,
                     1,
                     "",
                     {"ok.txt"}});
  }
  {  // an entry whose data holds the whole next entry
    CraftEntry inner("inner.txt", Text(50, 5));
    CraftEntry outer("outer.bin", LocalRecords({inner}));
    std::string local = LocalRecords({ok, outer});
    uint32_t outerAt = static_cast<uint32_t>(LocalRecords({ok}).size());
    uint32_t innerAt = outerAt + 30 + static_cast<uint32_t>(outer.name.size());
    cases.push_back(
        {"entry inside another entry's data",
         local + CentralDirectory({ok, outer, inner}, {0, outerAt, innerAt}, static_cast<uint32_t>(local.size())),
         EXIT_UNZIPPED,
         2,
         "",
         {"ok.txt", "outer.bin"}});
  }
  {  // a size shorter than the data: the rest is read as a record
    CraftEntry shorter("short.txt", Text(400, 6));
    shorter.compressedSize = 100;
    shorter.crc = Crc32Of(shorter.data.substr(0, 100));
    cases.push_back({"size shorter than the data",
                     Archive({ok, shorter}),
                     EXIT_FAILED,
                     2,
                     kInvalidHeader,
                     {"ok.txt", "short.txt"}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchOutcome r = Extract(scratch, c.archive);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.files, c.files);
    if (c.error.empty()) {
      EXPECT_TRUE(r.boxes.errors.empty()) << r.boxes.errors[0];
    } else {
      ASSERT_EQ(r.boxes.errors.size(), 1u);
      if (c.error[0] == '~')
        EXPECT_NE(r.boxes.errors[0].find(c.error.substr(1)), std::string::npos) << r.boxes.errors[0];
      else
        EXPECT_EQ(r.boxes.errors[0], c.error);
    }
    EXPECT_EQ(ListTree(scratch.outFolder()), c.tree);
    EXPECT_EQ(ReadFileBytes(scratch.outFolder() + "/ok.txt"), kOk);
  }
}

// A skip of 0xFFFFFFFF bytes must go 4 GiB forwards in steps that each fit
// a signed offset; a single step of 0x80000000 would turn into -2^31 and
// move the archive backwards (the walk then read the last byte of the name
// as the next signature: "Invalid ZIP header" instead of read error 9).
TEST(AdversarialArchives, SkipOfFourGiBNeverMovesBackwards) {
  Scratch scratch;
  CraftEntry dir("dir/", "");
  dir.compressedSize = 0xFFFFFFFFu;
  ScratchOutcome r = Extract(scratch, Archive({{"ok.txt", kOk}, dir}));
  EXPECT_EQ(r.fault, "");
  EXPECT_EQ(r.code, EXIT_FAILED);
  ASSERT_EQ(r.boxes.errors.size(), 1u);
  EXPECT_EQ(r.boxes.errors[0], ReadErrorText(scratch, 9));
}

// Four entries of one name with the questions answered Yes, No, Cancel: the
// second overwrites the first, the third is skipped, the fourth ends the
// run (EXIT_STOPPED).
TEST(AdversarialArchives, RepeatedNamesFollowTheAnswers) {
  Scratch scratch;
  std::vector<CraftEntry> entries;
  for (char c = '1'; c <= '4'; ++c) entries.push_back({"same.txt", std::string(50, c)});
  ScratchOutcome r = Extract(scratch, Archive(entries));
  EXPECT_EQ(r.fault, "");
  EXPECT_EQ(r.code, EXIT_STOPPED);
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(r.boxes.questions.size(), 3u);
  EXPECT_TRUE(r.boxes.errors.empty());
  EXPECT_EQ(ReadFileBytes(scratch.outFolder() + "/same.txt"), std::string(50, '2'));
}

// Bits written least significant first; Huffman codes most significant
// bit first, as deflate stores them.
struct BitWriter {
  std::string out;
  uint32_t acc = 0, n = 0;
  void Bits(uint32_t v, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Bit((v >> i) & 1);
  }
  void Code(uint32_t code, uint32_t len) {
    for (uint32_t i = len; i-- > 0;) Bit((code >> i) & 1);
  }
  void Bit(uint32_t b) {
    acc |= b << n;
    if (++n == 8) {
      out += static_cast<char>(acc);
      acc = n = 0;
    }
  }
  std::string Finish() {
    if (n) out += static_cast<char>(acc);
    return out;
  }
};

// Two bytes that decode as a literal 0xFF and then call for more: if the
// decoder kept feeding itself the last byte after the end of its input (as
// a plain reading of the bit reader would), it would produce 0xFF bytes
// without end. The stream must end at its input, and the damage show as a
// bad CRC.
TEST(AdversarialArchives, StreamFedPastItsEndStops) {
  Scratch scratch;
  CraftEntry bomb("bomb.bin", "");
  bomb.method = 8;
  bomb.payload = std::string("\xFB\xFF", 2);
  bomb.uncompressedSize = 0xFFFFFFFFu;
  bomb.crc = 0x12345678;
  ScratchOutcome r = Extract(scratch, Archive({{"ok.txt", kOk}, bomb}));
  EXPECT_EQ(r.fault, "");
  EXPECT_EQ(r.code, EXIT_FAILED);
  ASSERT_EQ(r.boxes.errors.size(), 1u);
  EXPECT_NE(r.boxes.errors[0].find("Bad CRC"), std::string::npos) << r.boxes.errors[0];
  EXPECT_LE(ReadFileBytes(scratch.outFolder() + "/bomb.bin").size(), 16u);
}

size_t LargestAllocation, Allocations;
bool NoteAllocation(size_t size) {
  ++Allocations;
  if (size > LargestAllocation) LargestAllocation = size;
  return false;
}
int Polls, CancelAtPoll;
int PressAtPoll() { return ++Polls == CancelAtPoll ? 1 : 0; }

// A stream of one literal and then matches of 258 bytes at distance 1,
// about 160 bytes out for every byte in, in an entry that claims 4 GiB.
// The run is stopped through the cancel poll after a set number of output
// windows: it must stop right there, having written exactly those windows,
// and nothing it allocates on the way may grow with the output.
TEST(AdversarialArchives, ExpandingStreamKeepsMemoryFlatAndCanBeCancelled) {
  BitWriter w;
  w.Bits(1, 1);  // final block
  w.Bits(1, 2);  // fixed Huffman codes
  w.Code(0x30 + 'A', 8);
  const int kMatches = 400000;  // about 100 MiB of output
  for (int i = 0; i < kMatches; ++i) {
    w.Code(0xC5, 8);  // length code 285: 258 bytes
    w.Code(0, 5);     // distance code 0: distance 1
  }
  w.Code(0, 7);  // end of block
  CraftEntry bomb("bomb.bin", "");
  bomb.method = 8;
  bomb.payload = w.Finish();
  bomb.uncompressedSize = 0xFFFFFFFFu;

  Scratch scratch;
  ScratchOptions options;
  options.script = {ANSWER_YES};  // Yes to "Abort unzip operation?"
  options.userInput = PressAtPoll;
  options.allocFault = NoteAllocation;
  Polls = 0;
  CancelAtPoll = 8192;  // 16 MiB of output
  LargestAllocation = Allocations = 0;
  ScratchOutcome r = Extract(scratch, Archive({{"ok.txt", kOk}, bomb}), options);
  EXPECT_EQ(r.fault, "");
  EXPECT_EQ(r.code, EXIT_STOPPED);
  EXPECT_TRUE(r.boxes.errors.empty());
  ASSERT_EQ(r.boxes.questions.size(), 1u);
  EXPECT_EQ(r.boxes.questions[0], "Abort unzip operation?");
  // ok.txt took two polls (one full window, one last write): the rest are
  // the bomb's full windows.
  EXPECT_EQ(ReadFileBytes(scratch.outFolder() + "/bomb.bin").size(), static_cast<size_t>(CancelAtPoll - 2) * 2048);
  // The largest buffers: the inflate window and the archive's read buffer.
  EXPECT_LE(LargestAllocation, std::max<size_t>(32776u, INPUT_BUFFER_ALLOC));
  EXPECT_LT(Allocations, 400u);
}

}  // namespace

namespace {

// An abort raised while a block is decoded leaves through AbortRun from
// inside the decoder: Yes to the abort question in the cancel poll (in a
// push into the entry's sink), or a read error in a refill of the entry's
// data (in a pull from its source), which every truncated download of a
// deflated entry longer than one 2048-byte refill meets. The tables that
// the block built (106 allocations for a fixed block) must still be freed,
// by the run's abort path. Input file:
// tests/fuzz/regressions/extract/truncated-deflate.zip.
TEST(AdversarialArchives, AbortInsideInflateFreesTheBlockTables) {
  if (!__lsan_do_recoverable_leak_check) GTEST_SKIP() << "needs LeakSanitizer";
  CraftEntry big("big.txt", Text(200000, 9));
  big.method = 8;
  Scratch scratch;
  {
    SCOPED_TRACE("cancel in the poll");
    ScratchOptions options;
    options.script = {ANSWER_YES};
    options.userInput = PressAtPoll;
    Polls = 0;
    CancelAtPoll = 5;
    ScratchOutcome r = Extract(scratch, Archive({big}), options);
    EXPECT_EQ(r.code, EXIT_STOPPED);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  }
  {
    SCOPED_TRACE("read error in a refill");
    std::string noise(6000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>('a' + (x >> 16) % 16);  // about half a byte of entropy each
    }
    CraftEntry noisy("noisy.bin", noise);
    noisy.method = 8;
    noisy.payload = RawDeflate(noise);
    ASSERT_GT(noisy.payload.size(), 3000u);
    std::string archive = LocalRecords({noisy});
    archive.resize(30 + noisy.name.size() + 3000);  // inside the second refill
    ScratchOutcome r = Extract(scratch, archive);
    EXPECT_EQ(r.code, EXIT_FAILED);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  }
}

}  // namespace

namespace {

int PollsSeen, ArmAtPoll, RefuseAfterArming, AllocationsArmed;
int CountPoll() {
  ++PollsSeen;
  return 0;
}
bool RefuseOnceArmed(size_t) { return PollsSeen >= ArmAtPoll && ++AllocationsArmed == RefuseAfterArming; }

// A decoder that cannot allocate a table returns that, and the extraction
// core ends the run with the memory message, as it always has: the entry
// before stays intact, the entry keeps the 32 KiB windows that were written
// before the failure and nothing after, and no table is left allocated.
// The allocation refused is one of the first block's, or one of a later
// block's once output has been written (the noise makes a stream of many
// blocks).
TEST(AdversarialArchives, NoMemoryForADecoderTableEndsTheRun) {
  std::string noise(200000, '\0');
  uint32_t x = 777;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 16);
  }
  CraftEntry noisy("noisy.bin", noise);
  noisy.method = 8;
  noisy.payload = RawDeflate(noise);
  struct Case {
    const char* what;
    int armAtPoll;  // ok.txt takes two polls
    int refuse;     // the allocation refused, counted from the poll on
    bool someOutput;
  };
  const Case cases[] = {{"first block", 2, 3, false}, {"a later block", 40, 1, true}};
  Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchOptions options;
    options.userInput = CountPoll;
    options.allocFault = RefuseOnceArmed;
    PollsSeen = AllocationsArmed = 0;
    ArmAtPoll = c.armAtPoll;
    RefuseAfterArming = c.refuse;
    ScratchOutcome r = Extract(scratch, Archive({{"ok.txt", kOk}, noisy}), options);
    EXPECT_EQ(r.fault, "");
    EXPECT_EQ(r.code, EXIT_FAILED);
    EXPECT_EQ(AllocationsArmed, c.refuse);
    ASSERT_EQ(r.boxes.errors.size(), 1u);
    EXPECT_EQ(r.boxes.errors[0], "not enough memory");
    EXPECT_EQ(ReadFileBytes(scratch.outFolder() + "/ok.txt"), kOk);
    const std::string written = ReadFileBytes(scratch.outFolder() + "/noisy.bin");
    EXPECT_EQ(written.size() % 32768, 0u);
    EXPECT_EQ(written.empty(), !c.someOutput);
    EXPECT_EQ(written, noise.substr(0, written.size()));
    if (__lsan_do_recoverable_leak_check) {
      EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
  }
}

}  // namespace
