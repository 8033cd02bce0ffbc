// The record walker, the input reader and the entry output on crafted and
// damaged archives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "extract/input.h"
#include "extract/run_state.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "base/config.h"
#include "extract_support.h"

namespace {

const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";
const char kNameTooLong[] =
    "Zip contains filenames longer than are allowed by\nWindows. Tarvok Self-Extractor cannot "
    "process this\nZip file.";

// One stored entry "a.txt" of 100 bytes: local header at 0 (30 + 5 + 100),
// central header at 135 (46 + 5), end record at 186 (22), 208 bytes.
std::string OneEntry() {
  CraftArchive a;
  a.entries.push_back({"a.txt", TextBytes(100, 7)});
  return BuildZip(a);
}

struct Cut {
  const char* where;
  size_t length;  // bytes kept
  int code;
};

// Every short read ends the run with MSG_READ_FAILED and the code of the record
// that fell short.
TEST(ReadErrors, TruncatedArchiveNamesTheRecord) {
  const Cut cuts[] = {
      {"empty file", 0, 9},
      {"inside the first signature", 2, 9},
      {"inside the local header", 20, 4},
      {"inside the name", 32, 1},
      {"inside the data", 80, 2},
      {"before the central header", 135, 9},
      {"inside the central header", 150, 6},
      {"inside the central name", 183, 1},
      {"before the end record", 186, 9},
      {"inside the end record", 196, 7},
  };
  const std::string zip = OneEntry();
  ASSERT_EQ(208u, zip.size());
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.where);
    TempDir dir;
    fs::path file = dir / "cut.zip";
    WriteBytes(file, zip.substr(0, c.length));
    RunOutcome r = RunArchive(file, dir / "out");
    EXPECT_EQ(EXIT_FAILED, r.code);
    ASSERT_EQ(1u, r.errors.size());
    EXPECT_EQ(ReadErrorText(file.string(), c.code), r.errors[0]);
  }
}

TEST(ReadErrors, EncryptionHeaderCutShort) {
  CraftArchive a;
  CraftEntry e{"secret.txt", "x"};
  e.flags = 1;
  e.payload = std::string(20, 'z');
  a.entries.push_back(e);
  std::string zip = BuildZip(a);
  TempDir dir;
  fs::path file = dir / "cut.zip";
  WriteBytes(file, zip.substr(0, 30 + 10 + 5));  // 5 of the 12 header bytes
  RunOutcome r = RunArchive(file, dir / "out", "pw");
  EXPECT_EQ(EXIT_FAILED, r.code);
  EXPECT_EQ(ReadErrorText(file.string(), 14), FirstError(r));
}

// An encrypted entry whose data is shorter than the 12-byte encryption
// header is damaged, with a password or without: the run ends with the
// read error of the header, and nothing of the entry is made (not even its
// folder); the entry before it stays.
TEST(ReadErrors, EncryptedEntryShorterThanItsHeader) {
  for (size_t size : {0, 1, 11}) {
    for (const char* password : {"pw", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::to_string(size) + (password ? " bytes, password" : " bytes, no password"));
      CraftArchive a;
      a.entries.push_back({"first.txt", "first"});
      CraftEntry e{"sub/short.txt", "x"};
      e.flags = 1;
      e.payload = std::string(size, 'z');
      a.entries.push_back(e);
      a.entries.push_back({"last.txt", "last"});
      TempDir dir;
      fs::path file = dir / "short.zip";
      WriteBytes(file, BuildZip(a));
      RunOutcome r = RunArchive(file, dir / "out", password);
      EXPECT_EQ(EXIT_FAILED, r.code);
      EXPECT_EQ(ReadErrorText(file.string(), 14), FirstError(r));
      EXPECT_EQ((std::vector<std::string>{"out/", "out/first.txt", "short.zip"}), ListTree(dir.path));
    }
  }
}

// What the walker does with each kind of record in front of and between
// entries, and with names at the length limit.
TEST(Walker, RecordKindsAndNameLimits) {
  struct Case {
    const char* what;
    std::string leading;
    std::string name;
    std::string comment;
    ExitCode code;
    const char* error;
  };
  const std::string n200 = std::string(196, 'n') + ".txt", n201 = std::string(197, 'n') + ".txt";
  const Case cases[] = {
      {"single-segment marker first", "PK00", "a.txt", "", EXIT_UNZIPPED, ""},
      {"data descriptor signature first", "PK\x07\x08", "a.txt", "", EXIT_FAILED, kInvalidHeader},
      {"unknown bytes first", "JUNK", "a.txt", "", EXIT_FAILED, kInvalidHeader},
      {"zip comment after the end record", "", "a.txt", "a comment of some length", EXIT_UNZIPPED, ""},
      {"200-byte name", "", n200, "", EXIT_UNZIPPED, ""},
      {"201-byte name", "", n201, "", EXIT_FAILED, kNameTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CraftArchive a;
    a.leading = c.leading;
    a.comment = c.comment;
    a.entries.push_back({c.name, "payload"});
    WriteBytes(dir / "t.zip", BuildZip(a));
    // The central directory offsets do not matter: it is passed over.
    RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.error, FirstError(r));
    if (c.code == EXIT_UNZIPPED) {
      EXPECT_EQ("payload", ReadBytes(dir / "out" / c.name));
    } else {
      EXPECT_TRUE(ListTree(dir / "out").empty());
    }
  }
}

// Sizes around the window and input chunk, folder entries, descriptors,
// unknown methods and damaged data.
TEST(Walker, EntryShapes) {
  TempDir dir;
  CraftArchive a;
  a.entries.push_back({"zero.txt", ""});
  a.entries.push_back({"w2048.bin", NoiseBytes(2048, 1)});
  a.entries.push_back({"w2049.bin", NoiseBytes(2049, 2)});
  CraftEntry deflated{"deflated.txt", TextBytes(100000, 3)};
  deflated.method = 8;
  a.entries.push_back(deflated);
  a.entries.push_back({"folder/", ""});
  CraftEntry skippedData{"skipped/", ""};
  skippedData.payload = "xy";  // compressed 2, uncompressed 0: skipped
  a.entries.push_back(skippedData);
  CraftEntry desc{"desc.txt", TextBytes(3000, 4)};
  desc.flags = 8;
  desc.descriptor = true;
  a.entries.push_back(desc);
  CraftEntry extra{"extra.txt", "with extra field"};
  extra.extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
  a.entries.push_back(extra);
  // A zero-method entry of size 0 with an unknown method is still fine.
  CraftEntry oddEmpty{"odd-empty.txt", ""};
  oddEmpty.method = 6;
  a.entries.push_back(oddEmpty);
  WriteBytes(dir / "t.zip", BuildZip(a));

  RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  EXPECT_EQ(7, r.files);  // folder entries are not counted
  for (const CraftEntry& e : a.entries) {
    if (e.name.back() == '/') {
      EXPECT_TRUE(fs::is_directory(dir / "out" / e.name)) << e.name;
    } else {
      EXPECT_EQ(e.data, ReadBytes(dir / "out" / e.name)) << e.name;
    }
  }
}

TEST(Walker, FatalEntryFaults) {
  struct Case {
    const char* what;
    CraftEntry entry;
    std::string error;  // "%s" stands for the output path
    bool fileLeft;      // the output file stays behind
  };
  CraftEntry method6{"m.bin", "data"};
  method6.method = 6;
  CraftEntry badCrc{"c.bin", "data"};
  badCrc.crc = 0x12345678;
  CraftEntry badStream{"d.bin", TextBytes(5000, 1)};
  badStream.method = 8;
  badStream.payload = std::string("\xff\xff\xff\xff", 4);  // block type 3
  badStream.crc = 0xCAFEF00D;
  // Bit 3 with zero sizes in the local header: an empty file whose CRC
  // field is 0 passes, then the data is misread as the next record.
  CraftEntry zeroSizes{"z.bin", ""};
  zeroSizes.flags = 8;
  zeroSizes.payload = TextBytes(40, 2);
  zeroSizes.compressedSize = 0;
  zeroSizes.uncompressedSize = 0;
  zeroSizes.crc = 0;
  const Case cases[] = {
      // Refused before the file is created: nothing is left, and a file of
      // that name already there is not emptied.
      {"method 6", method6, "Unsupported compression method", false},
      {"bad CRC", badCrc,
       "ZIP damaged: file %s: Bad CRC adf3f363 (should be 12345678).  Possible cause: file "
       "transfer error.",
       true},
      {"damaged deflate stream", badStream,
       "ZIP damaged: file %s: Bad CRC 00000000 (should be cafef00d).  Possible cause: file "
       "transfer error.",
       true},
      {"descriptor with zero sizes", zeroSizes, kInvalidHeader, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CraftArchive a;
    a.entries.push_back(c.entry);
    WriteBytes(dir / "t.zip", BuildZip(a));
    RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
    EXPECT_EQ(EXIT_FAILED, r.code);
    std::string expected = c.error;
    size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, WindowsPath(dir / "out" / c.entry.name));
    EXPECT_EQ(expected, FirstError(r));
    EXPECT_EQ(c.fileLeft, fs::exists(dir / "out" / c.entry.name));
  }
}

// An entry whose stream writes more than its declared uncompressed size
// ends the run with the read error of entry data as soon as the output
// passes the size; what was written of it is removed, the entry before it
// stays.
TEST(Walker, OutputPastTheDeclaredSizeIsRemoved) {
  const std::string big = TextBytes(200000, 3);
  CraftEntry storedLie{"s.bin", NoiseBytes(100, 4)};
  storedLie.uncompressedSize = 10;
  CraftEntry deflatedLie{"d.txt", big};
  deflatedLie.method = 8;
  deflatedLie.uncompressedSize = 10;
  CraftEntry deflatedShort{"e.txt", big};  // passes the size in a later window
  deflatedShort.method = 8;
  deflatedShort.uncompressedSize = 150000;
  for (const CraftEntry& lie : {storedLie, deflatedLie, deflatedShort}) {
    SCOPED_TRACE(lie.name);
    TempDir dir;
    CraftArchive a;
    a.entries.push_back({"first.txt", "fine"});
    a.entries.push_back(lie);
    WriteBytes(dir / "t.zip", BuildZip(a));
    RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
    EXPECT_EQ(EXIT_FAILED, r.code);
    EXPECT_EQ(ReadErrorText((dir / "t.zip").string(), 2), FirstError(r));
    EXPECT_EQ("fine", ReadBytes(dir / "out" / "first.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / lie.name));
  }
}

TEST(Walker, SeekPastTheFileIsMessage37) {
  TempDir dir;
  std::string sfx = WrapAsSelfExtractor(OneEntry(), 0, 0x80000000u);
  WriteBytes(dir / "t.exe", sfx);
  RunOutcome r = RunArchive(dir / "t.exe", dir / "out");
  EXPECT_EQ(EXIT_FAILED, r.code);
  EXPECT_EQ("I/O error on file.  Possible cause: file transfer error.", FirstError(r));
}

TEST(Walker, TestModeChecksEveryEntryAndWritesNothing) {
  TempDir dir;
  CraftArchive a;
  a.entries.push_back({"sub/a.txt", TextBytes(5000, 1)});
  CraftEntry bad{"b.txt", "data"};
  bad.crc = 1;
  WriteBytes(dir / "good.zip", BuildZip(a));
  a.entries.push_back(bad);
  WriteBytes(dir / "bad.zip", BuildZip(a));
  RunOutcome r = RunArchive(dir / "good.zip", dir / "out", nullptr, {}, false, true);
  EXPECT_EQ(EXIT_UNZIPPED, r.code);
  EXPECT_EQ(1, r.files);
  r = RunArchive(dir / "bad.zip", dir / "out", nullptr, {}, false, true);
  EXPECT_EQ(EXIT_FAILED, r.code);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// DOS times as the archive records them, read as local time; fields out of
// range are clamped, and a day past the month's end becomes its last day.
TEST(FileTimes, ClampedAndSetAsLocalTime) {
  struct Case {
    uint16_t date, time;
    int year, month, day, hour, minute, second;
  };
  auto D = [](int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); };
  auto T = [](int h, int m, int s2) { return static_cast<uint16_t>(h << 11 | m << 5 | s2); };
  const Case cases[] = {
      {D(2021, 3, 4), T(5, 6, 4), 2021, 3, 4, 5, 6, 8},     {D(2021, 3, 4), T(31, 63, 31), 2021, 3, 4, 23, 59, 58},
      {D(2021, 0, 0), T(0, 0, 0), 2021, 1, 1, 0, 0, 0},     {D(2021, 14, 5), T(0, 0, 0), 2021, 12, 5, 0, 0, 0},
      {D(2021, 2, 30), T(12, 0, 0), 2021, 2, 28, 12, 0, 0}, {D(2024, 2, 31), T(12, 0, 0), 2024, 2, 29, 12, 0, 0},
      {D(2021, 4, 31), T(12, 0, 0), 2021, 4, 30, 12, 0, 0},
  };
  TempDir dir;
  CraftArchive a;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    CraftEntry e{"f" + std::to_string(i), "x"};
    e.date = cases[i].date;
    e.time = cases[i].time;
    a.entries.push_back(e);
  }
  WriteBytes(dir / "t.zip", BuildZip(a));
  RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    struct stat st;
    ASSERT_EQ(0, stat((dir / "out" / ("f" + std::to_string(i))).c_str(), &st));
    struct tm t;
    localtime_r(&st.st_mtime, &t);
    EXPECT_EQ(c.year, t.tm_year + 1900) << i;
    EXPECT_EQ(c.month, t.tm_mon + 1) << i;
    EXPECT_EQ(c.day, t.tm_mday) << i;
    EXPECT_EQ(c.hour, t.tm_hour) << i;
    EXPECT_EQ(c.minute, t.tm_min) << i;
    EXPECT_EQ(c.second, t.tm_sec) << i;
  }
}

// Encrypted entries: Info-ZIP's check byte comes from the time (bit 3 set);
// a crafted entry without bit 3 is checked against the CRC's high byte.
TEST(Encryption, PasswordRightWrongOrMissing) {
  if (!HaveProgram("zip")) GTEST_SKIP();
  TempDir dir;
  WriteBytes(dir / "src" / "plain.txt", TextBytes(9000, 1));
  WriteBytes(dir / "src" / "noise.bin", NoiseBytes(5000, 2));
  WriteBytes(dir / "src" / "empty.txt", "");
  WriteBytes(dir / "src" / "clear.txt", "clear\n");
  // Even seconds: a DOS time holds no odd one.
  const std::string cd = "cd '" + (dir / "src").string() + "' && ";
  ASSERT_EQ(0, Shell(cd + "touch -m -d '2022-06-07 08:09:10' *"));
  ASSERT_EQ(0, Shell(cd + "zip -q -e -P right ../e.zip plain.txt noise.bin empty.txt"));
  // An entry that is not encrypted, right after encrypted ones.
  ASSERT_EQ(0, Shell(cd + "zip -q ../e.zip clear.txt"));
  struct Case {
    const char* password;
    ExitCode code;
    const char* error;
  };
  const Case cases[] = {
      {"right", EXIT_UNZIPPED, ""},
      {"wrong", EXIT_FAILED, "Incorrect password specified"},
      {nullptr, EXIT_FAILED, "No password specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password ? c.password : "none");
    fs::path out = dir / (std::string("out-") + (c.password ? c.password : "none"));
    RunOutcome r = RunArchive(dir / "e.zip", out, c.password);
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.error, FirstError(r));
    if (c.code == EXIT_UNZIPPED) {
      EXPECT_EQ("", CompareTrees(dir / "src", out));
    } else {
      EXPECT_FALSE(fs::exists(out / "plain.txt"));
    }
  }
}

}  // namespace

namespace {

// Crafted entries: the check byte is the CRC's high byte without bit 3 and
// the time's high byte with it; a header alone makes an empty file.
TEST(Encryption, CheckByteChoiceAndHeaderOnlyEntry) {
  struct Case {
    const char* what;
    std::string data;
    uint16_t method;
    uint16_t flags;
    bool checkFromTime;
    ExitCode code;
    const char* error;
  };
  const std::string text = TextBytes(7000, 5);
  const Case cases[] = {
      {"stored, no descriptor, CRC check byte", text, 0, 1, false, EXIT_UNZIPPED, ""},
      {"deflated, no descriptor, CRC check byte", text, 8, 1, false, EXIT_UNZIPPED, ""},
      {"no descriptor but time check byte", text, 0, 1, true, EXIT_FAILED, "Incorrect password specified"},
      {"descriptor, time check byte", text, 8, 9, true, EXIT_UNZIPPED, ""},
      {"header only", "", 0, 1, false, EXIT_UNZIPPED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CraftEntry e{"s.txt", c.data};
    e.method = c.method;
    e.flags = c.flags;
    e.time = 0x1234;  // high byte 0x12, never the CRC's high byte below
    e.descriptor = (c.flags & 8) != 0;
    uint32_t crc = Crc32Of(c.data);
    ASSERT_NE(0x12u, crc >> 24);
    std::string body = c.method == 8 ? RawDeflate(c.data) : c.data;
    e.payload = TraditionalEncrypt(body, "pw", c.checkFromTime ? 0x12 : static_cast<uint8_t>(crc >> 24));
    CraftArchive a;
    a.entries.push_back(e);
    a.entries.push_back({"after.txt", "plain after encrypted"});
    WriteBytes(dir / "t.zip", BuildZip(a));
    RunOutcome r = RunArchive(dir / "t.zip", dir / "out", "pw");
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.error, FirstError(r));
    if (c.code == EXIT_UNZIPPED) {
      EXPECT_EQ(c.data, ReadBytes(dir / "out" / "s.txt"));
      EXPECT_EQ("plain after encrypted", ReadBytes(dir / "out" / "after.txt"));
    }
  }
}

}  // namespace

namespace {

// The entry source's end: an entry with nothing left gives nothing, at
// every pull, without touching the archive file (no file is open, so a
// read would end in a read error).
TEST(EntrySource, EndsWithoutReading) {
  SavedGlobals saved;
  RunState = RunStateRecord();
  RunState.header.compressedSize = 0;
  const uint8_t* data = nullptr;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, EntrySource.pull(&EntrySource, &data));
}

}  // namespace

namespace {

// The input buffer reads the archive ahead, and every record, name, extra
// field, encryption header, descriptor and chunk of entry data is taken out
// of it. Entries of many shapes and sizes put record after record across
// the buffer's 2048-byte boundary at ever other offsets.
CraftArchive ManyShapes(const char* password) {
  CraftArchive a;
  for (int i = 0; i < 260; ++i) {
    CraftEntry e{"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin", ""};
    size_t size = static_cast<size_t>(i * 373 % 3100);
    e.data = i % 2 ? TextBytes(size, static_cast<unsigned>(i)) : NoiseBytes(size, static_cast<unsigned>(i));
    if (i % 3 == 0) e.method = 8;
    // Extra fields of 0 to 44 bytes: one field of an unknown id holding
    // the rest, or a short run of bytes that holds no whole field.
    size_t extra = static_cast<size_t>(i % 45);
    if (extra >= 4) {
      e.extra = std::string("\x4A\x4A", 2) + static_cast<char>(extra - 4) + '\0' +
                std::string(extra - 4, static_cast<char>('a' + i % 26));
    } else {
      e.extra = std::string(extra, 'x');
    }
    if (i % 5 == 0) {
      e.flags = 8;
      e.descriptor = true;
    }
    if (i % 11 == 0) {
      e.flags |= 1;
      std::string body = e.method == 8 ? RawDeflate(e.data) : e.data;
      uint8_t check = e.descriptor ? static_cast<uint8_t>(e.time >> 8) : static_cast<uint8_t>(Crc32Of(e.data) >> 24);
      e.payload = TraditionalEncrypt(body, password, check);
    }
    a.entries.push_back(e);
  }
  return a;
}

TEST(ReadAhead, RecordsAcrossTheBufferBoundaryAtManyOffsets) {
  TempDir dir;
  const CraftArchive a = ManyShapes("pw");
  const std::string zip = BuildZip(a);
  ASSERT_GT(zip.size(), 100u * 2048);
  WriteBytes(dir / "t.zip", zip);
  // The same archive in a self-extractor: its records start at other
  // offsets of the file.
  WriteBytes(dir / "t.exe", WrapAsSelfExtractor(zip, 0));
  for (const char* file : {"t.zip", "t.exe"}) {
    SCOPED_TRACE(file);
    const fs::path out = dir / (std::string("out-") + file);
    RunOutcome r = RunArchive(dir / file, out, "pw");
    ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
    EXPECT_EQ(260, r.files);
    for (const CraftEntry& e : a.entries) EXPECT_EQ(e.data, ReadBytes(out / e.name)) << e.name;
    RunOutcome t = RunArchive(dir / file, dir / "unused", "pw", {}, false, true);
    EXPECT_EQ(EXIT_UNZIPPED, t.code) << FirstError(t);
    EXPECT_EQ(260, t.files);
  }
}

// Entry data goes to the decoder in chunks of at most INPUT_READ_SIZE bytes, never
// past the entry's compressed size. When the stream ends before the
// entry's data does, the rest of the chunk in hand is dropped: the next
// record is read after it. Bytes read ahead beyond the chunk do not move
// that point.
TEST(ReadAhead, StreamEndingBeforeItsEntryDropsOnlyTheChunk) {
  const std::string data = TextBytes(20000, 9);
  const std::string deflated = RawDeflate(data);
  ASSERT_NE(0u, deflated.size() % INPUT_READ_SIZE);
  const size_t inLastChunk = INPUT_READ_SIZE - deflated.size() % INPUT_READ_SIZE;  // junk the last chunk still holds
  struct Case {
    size_t junk;
    ExitCode code;
    const char* error;
  };
  const Case cases[] = {
      {1, EXIT_UNZIPPED, ""},
      {inLastChunk, EXIT_UNZIPPED, ""},
      {inLastChunk + 1, EXIT_FAILED, kInvalidHeader},
      {inLastChunk + 3000, EXIT_FAILED, kInvalidHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.junk);
    TempDir dir;
    CraftArchive a;
    CraftEntry e{"a.txt", data};
    e.method = 8;
    e.payload = deflated + std::string(c.junk, 'J');
    a.entries.push_back(e);
    a.entries.push_back({"b.txt", "after"});
    WriteBytes(dir / "t.zip", BuildZip(a));
    RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.error, FirstError(r));
    EXPECT_EQ(data, ReadBytes(dir / "out" / "a.txt"));
    EXPECT_EQ(c.code == EXIT_UNZIPPED, fs::exists(dir / "out" / "b.txt"));
  }
}

// A run cut short leaves bytes read ahead in the buffer; the next run
// (Unzip pressed again) starts from the archive's start all the same.
int ReadAheadPolls;
int ClickAtFifthPoll() { return ++ReadAheadPolls == 5; }
int AnswerYes(const char*, const char*, unsigned) { return ANSWER_YES; }

TEST(ReadAhead, RunAfterACancelledRunStartsAtTheArchiveStart) {
  TempDir dir;
  const CraftArchive a = ManyShapes("pw");
  WriteBytes(dir / "t.zip", BuildZip(a));
  ReadAheadPolls = 0;
  SavedGlobals saved;
  HostUser.userInput = ClickAtFifthPoll;
  HostRunOptions o;
  std::string zip = (dir / "t.zip").string(), out = (dir / "out").string();
  o.archivePath = zip.c_str();
  o.outputFolder = out.c_str();
  o.password = "pw";
  o.listFiles = o.printErrors = false;
  o.answerBox = AnswerYes;  // Yes to the abort question and to overwriting
  o.runs = 2;
  int files = 0;
  int code = HostRunExtraction(o, &files);
  EXPECT_GE(ReadAheadPolls, 5);
  EXPECT_EQ(EXIT_UNZIPPED, code);
  EXPECT_EQ(260, files);
  for (const CraftEntry& e : a.entries) EXPECT_EQ(e.data, ReadBytes(dir / "out" / e.name)) << e.name;
}

}  // namespace
