// Spanned diskette sets through the seam: the drive is a folder named "A:"
// in a scratch folder that becomes the current one, its volume label comes
// from a hook, and the scripted user swaps the folder's contents when a
// diskette prompt asks for another disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "extract/input.h"
#include "extract/spanned.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "base/config.h"
#include "base/globals.h"
#include "extract_support.h"

namespace {

const char kHeaderCorrupt[] = "Tarvok Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char kSelfPath[] = "A:/SETUP.EXE";

std::string Message4(int disk) {
  return "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number " +
         std::to_string(disk) + ".";
}
std::string Message1(int disk) { return "Please insert disk " + std::to_string(disk) + " in drive A:."; }

TEST(VolumeLabel, DiskNumber) {
  const struct {
    const char* label;
    uint16_t disk;
  } cases[] = {
      {"PKBACK# 001", 1},
      {"PKBACK# 012", 12},
      {"PKBACK#.003", 3},
      {"PKBACK# 12A", 12},
      {"PKBACK# x7", 7},
      {"PKBACK#X 5", 5},
      {"PKBACK# 70000", 4464},  // kept to 16 bits
      {"PKBACK#004", NO_SET_LABEL},
      {"pkback# 001", NO_SET_LABEL},
      {"", NO_SET_LABEL},
      {"PKBACK", NO_SET_LABEL},
      {"PKBACK#", NO_SET_LABEL},
      {"PKBACK# ", NO_SET_LABEL},
      {"PKBACK# ABC", NO_SET_LABEL},
      {"BACKUP# 001", NO_SET_LABEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.disk, DiskNumberOfLabel(c.label));
  }
}

const char* LabelText;
bool LabelFromHook(const char* root, char* label, uint32_t size) {
  EXPECT_STREQ("A:\\", root);
  if (!LabelText) return false;
  snprintf(label, size, "%s", LabelText);
  return true;
}

// The label buffer is 32 bytes: a longer label is cut, never overrun, and
// an empty drive reads as no set label.
TEST(VolumeLabel, ReadThroughTheDrive) {
  SavedGlobals saved;
  HostUser.volumeLabel = LabelFromHook;
  LabelText = nullptr;
  EXPECT_EQ(NO_SET_LABEL, ReadDiskNumber('A'));
  LabelText = "PKBACK# 002";
  EXPECT_EQ(2, ReadDiskNumber('A'));
  std::string longLabel = "PKBACK#" + std::string(24, ' ') + "9999";
  LabelText = longLabel.c_str();  // the digits fall beyond the 31 characters
  EXPECT_EQ(NO_SET_LABEL, ReadDiskNumber('A'));
}

TEST(SpannedNames, ExtensionReplaced) {
  const struct {
    const char* path;
    int exe;
    const char* name;
  } cases[] = {
      {"A:\\SETUP.EXE", 0, "A:\\SETUP.ZIP"},
      {"A:\\SETUP.EXE", 1, "A:\\SETUP.EXE"},
      {"A:\\setup.exe", 0, "A:\\setup.ZIP"},
      {"A:\\my.set.exe", 0, "A:\\my.set.ZIP"},
      {"A:\\v1.2\\SETUP", 0, "A:\\v1.2\\SETUP.ZIP"},  // a dot in a folder is not an extension
      {"A:SETUP", 1, "A:SETUP.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char name[SPANNED_NAME_SIZE];
    SpannedFileName(c.path, c.exe, name);
    EXPECT_STREQ(c.name, name);
  }
  // The longest SelfPath still fits with its new extension.
  std::string longest = "A:\\" + std::string(SELF_PATH_SIZE - 4, 'x');
  char name[SPANNED_NAME_SIZE];
  SpannedFileName(longest.c_str(), 1, name);
  EXPECT_EQ(longest + ".EXE", name);
}

// One diskette: its label and the files on it.
struct Disk {
  std::string label;
  std::map<std::string, std::string> files;
};

struct Box {
  std::string text;
  unsigned flags;
};

// A drive "A:" in a scratch folder that is the current folder while the
// set is read. Insert() empties the drive and puts a diskette in it.
class SpannedSet {
 public:
  SpannedSet() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) saved_ = cwd;
    EXPECT_EQ(0, chdir(dir_.path.c_str()));
    fs::create_directory(dir_ / "A:");
    Self = this;
  }
  ~SpannedSet() {
    Self = nullptr;
    if (!saved_.empty()) {
      EXPECT_EQ(0, chdir(saved_.c_str()));
    }
  }

  std::vector<Disk> disks;
  int inserted = -1;  // index into disks; -1: empty drive
  std::vector<Box> boxes;
  std::vector<std::string> errors;
  // Answers a diskette prompt; the default follows the prompt: it inserts
  // the disk asked for and answers Retry or OK.
  std::function<int(const Box&)> onDiskPrompt;
  std::vector<int> overwriteAnswers;

  fs::path Out() const { return dir_ / "out"; }

  void Insert(int index) {
    for (auto& e : fs::directory_iterator(dir_ / "A:")) fs::remove_all(e.path());
    inserted = index;
    if (index < 0) return;
    for (auto& f : disks[static_cast<size_t>(index)].files) WriteBytes(dir_ / "A:" / f.first, f.second);
  }
  // The disk that a prompt asks for.
  static int AskedDisk(const std::string& text) {
    size_t at = text.find("disk number ");
    if (at != std::string::npos) return atoi(text.c_str() + at + 12);
    at = text.find("insert disk ");
    return at == std::string::npos ? -1 : atoi(text.c_str() + at + 12);
  }
  int DiskPrompts() const {
    int n = 0;
    for (auto& b : boxes) n += AskedDisk(b.text) > 0;
    return n;
  }

  int Run(bool overwriteAll = true, const char* password = nullptr) {
    Insert(0);
    SavedGlobals saved;
    HostUser.volumeLabel = ReadLabel;
    HostRunOptions o;
    o.archivePath = kSelfPath;
    std::string out = Out().string();
    o.outputFolder = out.c_str();
    o.password = password;
    o.overwrite = overwriteAll ? HOST_OVERWRITE_ALL : HOST_OVERWRITE_ASK;
    o.listFiles = false;
    o.printErrors = false;
    o.answerBox = Answer;
    return HostRunExtraction(o);
  }

 private:
  static SpannedSet* Self;
  static bool ReadLabel(const char* root, char* label, uint32_t size) {
    EXPECT_STREQ("A:\\", root);
    if (Self->inserted < 0) return false;
    snprintf(label, size, "%s", Self->disks[static_cast<size_t>(Self->inserted)].label.c_str());
    return true;
  }
  static int Answer(const char* text, const char*, unsigned flags) {
    Box box{text, flags};
    SpannedSet& s = *Self;
    if ((flags & 0xF) == BOX_YESNOCANCEL) {
      if (s.overwriteAnswers.empty()) return ANSWER_YES;
      int a = s.overwriteAnswers.front();
      s.overwriteAnswers.erase(s.overwriteAnswers.begin());
      return a;
    }
    if (flags & BOX_ICONERROR) {
      s.errors.push_back(text);
      return ANSWER_OK;
    }
    s.boxes.push_back(box);
    if (s.onDiskPrompt) return s.onDiskPrompt(box);
    // A disk that the set does not have: the user gives up.
    int disk = AskedDisk(box.text);
    bool abort = disk <= 0 || disk > static_cast<int>(s.disks.size());
    if (!abort) s.Insert(disk - 1);
    if ((flags & 0xF) == BOX_ABORTRETRYIGNORE) return abort ? ANSWER_ABORT : ANSWER_RETRY;
    return abort ? ANSWER_CANCEL : ANSWER_OK;
  }

  TempDir dir_;
  std::string saved_;
};
SpannedSet* SpannedSet::Self;

std::string Label(int disk) {
  char text[16];
  snprintf(text, sizeof text, "PKBACK# %03d", disk);
  return text;
}

// Cuts `zip` at the given offsets into the files of a set. With .EXE names
// disk 1's file is the self-extractor with the first part inside; with .ZIP
// names disk 1 holds the self-extractor (no archive in it) and the first
// part as SETUP.ZIP. Each diskette after the first starts where the one
// before it ends, or, when `resumes` gives it, at that earlier offset: the
// bytes in between then end one diskette's file and start the next one's,
// as the first bytes of a record that did not fit whole.
void LayOut(SpannedSet& set, const std::string& zip, std::vector<size_t> cuts, bool exeNames, uint32_t extraFlags = 0,
            std::vector<size_t> resumes = {}) {
  if (resumes.empty()) resumes = cuts;
  resumes.insert(resumes.begin(), 0);
  cuts.push_back(zip.size());
  uint32_t flags = CFG_SPANNED | (exeNames ? uint32_t{CFG_SPANNED_EXE_NAMES} : 0u) | extraFlags;
  for (size_t i = 0; i < cuts.size(); ++i) {
    Disk d;
    d.label = Label(static_cast<int>(i + 1));
    std::string part = zip.substr(resumes[i], cuts[i] - resumes[i]);
    if (exeNames) {
      d.files["SETUP.EXE"] = i == 0 ? WrapAsSelfExtractor(part, 0, 0, flags) : part;
    } else {
      if (i == 0) d.files["SETUP.EXE"] = WrapAsSelfExtractor("", 0, 0, flags);
      d.files["SETUP.ZIP"] = part;
    }
    set.disks.push_back(d);
  }
}

// Three entries over three diskettes: a stored one whose data crosses from
// disk 1 to disk 2, a deflated one that crosses from disk 2 to disk 3, and
// a small one on disk 3. Both kinds of names, the second with the leading
// spanning marker that split archives start with.
TEST(SpannedSet, ThreeDisksBothNames) {
  for (bool exeNames : {true, false}) {
    SCOPED_TRACE(exeNames ? ".EXE names" : ".ZIP names");
    CraftArchive a;
    if (!exeNames) a.leading = "PK\x07\x08";
    a.entries.push_back({"docs/one.txt", TextBytes(5000, 1)});
    a.entries.push_back({"two.bin", NoiseBytes(9000, 2)});
    a.entries.back().method = 8;
    a.entries.push_back({"three.txt", TextBytes(300, 3)});
    std::string zip = BuildZip(a);
    std::vector<size_t> at = LocalOffsets(a);
    SpannedSet set;
    LayOut(set, zip, {at[0] + 30 + 12 + 2500, at[1] + 30 + 7 + 4000}, exeNames);
    ASSERT_EQ(EXIT_UNZIPPED, set.Run());
    EXPECT_EQ(a.entries[0].data, ReadBytes(set.Out() / "docs" / "one.txt"));
    EXPECT_EQ(a.entries[1].data, ReadBytes(set.Out() / "two.bin"));
    EXPECT_EQ(a.entries[2].data, ReadBytes(set.Out() / "three.txt"));
    EXPECT_TRUE(set.errors.empty());
    // Disk 1 was in the drive from the start: one prompt per later disk.
    ASSERT_EQ(2u, set.boxes.size());
    EXPECT_EQ(Message1(2), set.boxes[0].text);
    EXPECT_EQ(unsigned{BOX_OKCANCEL}, set.boxes[0].flags);  // no icon
    EXPECT_EQ(Message1(3), set.boxes[1].text);
  }
}

// The user's answers at the two prompts, when disk 1 is done and disk 2 is
// wanted.
TEST(SpannedSet, PromptAnswers) {
  CraftArchive a;
  a.entries.push_back({"a.txt", TextBytes(3000, 4)});
  a.entries.push_back({"b.txt", TextBytes(200, 5)});
  const std::string zip = BuildZip(a);
  const size_t cut = LocalOffsets(a)[0] + 30 + 5 + 1000;
  struct Case {
    const char* what;
    // Called for each diskette prompt with its number (0 first); returns
    // the answer after doing whatever the user does at the drive.
    std::function<int(SpannedSet&, const Box&, int)> user;
    ExitCode code;
    std::vector<std::string> prompts;
    bool extracted;
  };
  const Case cases[] = {
      {"wrong disk, then the right one",
       [](SpannedSet& s, const Box&, int n) {
         if (n == 0) {
           // A diskette of the same set, but the wrong one.
           s.disks.push_back(Disk{Label(3), {{"SETUP.EXE", "third part"}}});
           s.Insert(2);
         } else {
           s.Insert(1);
         }
         return ANSWER_OK;
       },
       EXIT_UNZIPPED,
       {Message1(2), Message1(2)},
       true},
      {"empty drive, Retry after inserting",
       [](SpannedSet& s, const Box&, int n) {
         if (n == 0) {
           s.Insert(-1);
           return ANSWER_OK;
         }
         s.Insert(1);
         return ANSWER_RETRY;
       },
       EXIT_UNZIPPED,
       {Message1(2), Message4(2)},
       true},
      {"unlabelled disk with the right file, Ignore",
       [](SpannedSet& s, const Box&, int n) {
         s.disks[1].label = "";
         s.Insert(1);
         return n == 0 ? ANSWER_OK : ANSWER_IGNORE;
       },
       EXIT_UNZIPPED,
       {Message1(2), Message4(2)},
       true},
      {"a label in lower case is no set label",
       [](SpannedSet& s, const Box&, int n) {
         s.disks[1].label = n == 0 ? "pkback# 002" : Label(2);
         s.Insert(1);
         return n == 0 ? ANSWER_OK : ANSWER_RETRY;
       },
       EXIT_UNZIPPED,
       {Message1(2), Message4(2)},
       true},
      {"Cancel at MSG_INSERT_DISK",
       [](SpannedSet&, const Box&, int) { return ANSWER_CANCEL; },
       EXIT_STOPPED,
       {Message1(2)},
       false},
      {"Abort at MSG_WRONG_DISK",
       [](SpannedSet& s, const Box&, int n) {
         s.Insert(-1);
         return n == 0 ? ANSWER_OK : ANSWER_ABORT;
       },
       EXIT_STOPPED,
       {Message1(2), Message4(2)},
       false},
      {"Ignore on a disk without the file",
       [](SpannedSet& s, const Box&, int n) {
         s.disks[1].label = "";
         s.disks[1].files.clear();
         s.disks[1].files["OTHER.EXE"] = "x";
         s.Insert(1);
         return n == 0 ? ANSWER_OK : ANSWER_IGNORE;
       },
       EXIT_FAILED,
       {Message1(2), Message4(2)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpannedSet set;
    LayOut(set, zip, {cut}, true);
    int n = 0;
    set.onDiskPrompt = [&](const Box& b) { return c.user(set, b, n++); };
    EXPECT_EQ(c.code, set.Run());
    std::vector<std::string> prompts;
    for (auto& b : set.boxes) prompts.push_back(b.text);
    EXPECT_EQ(c.prompts, prompts);
    for (auto& b : set.boxes) {
      if (b.text.rfind("The disk", 0) == 0) {
        EXPECT_EQ(unsigned{BOX_ABORTRETRYIGNORE | BOX_ICONQUESTION}, b.flags);
      }
    }
    EXPECT_EQ(c.extracted, fs::exists(set.Out() / "b.txt"));
    if (c.extracted) {
      EXPECT_EQ(a.entries[0].data, ReadBytes(set.Out() / "a.txt"));
    }
    // A file whose data was cut off by the abort stays as far as written.
    if (!c.extracted) {
      EXPECT_TRUE(fs::exists(set.Out() / "a.txt"));
    }
    if (std::string(c.what) == "Ignore on a disk without the file") {
      ASSERT_EQ(1u, set.errors.size());
      EXPECT_EQ(kHeaderCorrupt, set.errors[0]);
    } else {
      EXPECT_TRUE(set.errors.empty()) << set.errors[0];
    }
  }
}

// Start-up needs disk 1: an empty drive asks with MSG_WRONG_DISK, and Abort
// ends the program (EXIT_STOPPED) with no box of its own; a set label of
// another disk asks with MSG_INSERT_DISK until disk 1 is in.
TEST(SpannedSet, DiskOneAtStartUp) {
  CraftArchive a;
  a.entries.push_back({"a.txt", TextBytes(100, 6)});
  const std::string zip = BuildZip(a);
  {
    SpannedSet set;
    LayOut(set, zip, {}, true);
    set.disks[0].label = "";
    set.onDiskPrompt = [](const Box&) { return ANSWER_ABORT; };
    EXPECT_EQ(EXIT_STOPPED, set.Run());
    ASSERT_EQ(1u, set.boxes.size());
    EXPECT_EQ(Message4(1), set.boxes[0].text);
    EXPECT_TRUE(set.errors.empty());
    EXPECT_FALSE(fs::exists(set.Out()));
  }
  {
    SpannedSet set;
    LayOut(set, zip, {}, true);
    set.disks[0].label = Label(3);
    int n = 0;
    set.onDiskPrompt = [&](const Box&) {
      if (++n == 3) set.disks[0].label = Label(1);
      return ANSWER_OK;
    };
    EXPECT_EQ(EXIT_UNZIPPED, set.Run());
    // MSG_INSERT_DISK until disk 1 is in; the run's own request for disk 1 then
    // finds it in the drive.
    ASSERT_EQ(3u, set.boxes.size());
    for (auto& b : set.boxes) EXPECT_EQ(Message1(1), b.text);
    EXPECT_EQ(a.entries[0].data, ReadBytes(set.Out() / "a.txt"));
  }
}

// Where a diskette's file ends, relative to the records: a signature or a
// local header cut short is read again, whole, from the next file; entry
// data goes on from the next file, including when the cut falls on a
// 2048-byte chunk boundary (the refill then gets nothing from the old
// file); an encrypted entry decrypts on across the cut; and a stretch that
// is skipped (extra field, the data of an entry not written, a data
// descriptor) goes on on the next diskette and is skipped there.
TEST(SpannedSet, RecordsAcrossTheEndOfADisk) {
  CraftArchive a;
  a.entries.push_back({"first.txt", TextBytes(4096 + 100, 7)});
  a.entries.back().extra = std::string(40, 'E');
  a.entries.push_back({"second.txt", TextBytes(700, 8)});
  a.entries.back().descriptor = true;
  a.entries.back().flags = 8;
  a.entries.push_back({"third.txt", "third"});
  const std::vector<size_t> at = LocalOffsets(a);
  const size_t data0 = at[0] + 30 + 9 + 40;
  struct Cut {
    const char* what;
    size_t offset;
    size_t resume = 0;  // where disk 2 starts, when not at the cut
  };
  const Cut cuts[] = {
      {"inside a signature", at[1] + 2, at[1]},
      {"right after a signature", at[1] + 4},
      {"inside a local header", at[1] + 4 + 11, at[1] + 4},
      {"right before a signature", at[1]},
      {"inside the extra field", at[0] + 30 + 9 + 13},
      {"at the first data byte", data0},
      {"inside the first chunk", data0 + 1000},
      {"on a chunk boundary", data0 + 2048},
      {"inside a data descriptor", at[2] - 7},
      {"right before the central directory", at[3]},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    SpannedSet set;
    LayOut(set, BuildZip(a), {c.offset}, true, 0, c.resume ? std::vector<size_t>{c.resume} : std::vector<size_t>{});
    EXPECT_EQ(EXIT_UNZIPPED, set.Run());
    EXPECT_TRUE(set.errors.empty()) << set.errors[0];
    EXPECT_EQ(1, set.DiskPrompts());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(a.entries[static_cast<size_t>(i)].data, ReadBytes(set.Out() / a.entries[static_cast<size_t>(i)].name));
  }

  // No at the overwrite question: the skipped data runs onto disk 2.
  {
    SpannedSet set;
    LayOut(set, BuildZip(a), {data0 + 3000}, true);
    WriteBytes(set.Out() / "first.txt", "keep");
    set.overwriteAnswers = {ANSWER_NO};
    EXPECT_EQ(EXIT_UNZIPPED, set.Run(false));
    EXPECT_EQ("keep", ReadBytes(set.Out() / "first.txt"));
    EXPECT_EQ(a.entries[1].data, ReadBytes(set.Out() / "second.txt"));
    EXPECT_EQ("third", ReadBytes(set.Out() / "third.txt"));
    EXPECT_EQ(1, set.DiskPrompts());
  }

  // An encrypted entry whose data crosses to the next disk.
  {
    CraftArchive e;
    const std::string plain = TextBytes(3000, 9);
    e.entries.push_back({"secret.txt", plain});
    e.entries.back().flags = 1;
    e.entries.back().payload = TraditionalEncrypt(plain, "pw", static_cast<uint8_t>(Crc32Of(plain) >> 24));
    SpannedSet set;
    LayOut(set, BuildZip(e), {LocalOffsets(e)[0] + 30 + 10 + 12 + 1500}, true, CFG_PASSWORD);
    EXPECT_EQ(EXIT_UNZIPPED, set.Run(true, "pw"));
    EXPECT_EQ(plain, ReadBytes(set.Out() / "secret.txt"));
  }
}

// The reads that are repeated on the next diskette fail with their own
// codes when they come back short there too: 8 for a signature, 3 for a
// local header; entry data that the next diskette does not have at all is
// read error 2.
TEST(SpannedSet, ReadErrorsAfterASwitch) {
  CraftArchive a;
  // a.txt is longer than one read of the archive, which disk 1 holds whole.
  a.entries.push_back({"a.txt", TextBytes(INPUT_READ_SIZE + 3000, 10)});
  a.entries.push_back({"b.txt", TextBytes(100, 11)});
  const std::string zip = BuildZip(a);
  const std::vector<size_t> at = LocalOffsets(a);
  const struct {
    const char* what;
    size_t cut;         // disk 1 ends here
    size_t secondSize;  // bytes that disk 2's file keeps
    int code;
  } cases[] = {
      {"signature short again", at[1], 3, 8},
      {"local header short again", at[1] + 4, 20, 3},
      {"entry data missing on the next disk", at[0] + 30 + 5 + INPUT_READ_SIZE, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpannedSet set;
    LayOut(set, zip, {c.cut}, true);
    set.disks[1].files["SETUP.EXE"].resize(c.secondSize);
    EXPECT_EQ(EXIT_FAILED, set.Run());
    ASSERT_EQ(1u, set.errors.size());
    EXPECT_EQ(ReadErrorText(kSelfPath, c.code), set.errors[0]);
    EXPECT_EQ(1, set.DiskPrompts());
  }
}

}  // namespace
