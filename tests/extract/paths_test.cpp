// Output paths: names that must not leave the unzip folder, the name
// buffer's limit, folders, the overwrite question and creation failures.
#include <gtest/gtest.h>

#include "extract/paths.h"
#include "extract/text.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "extract_support.h"

namespace {

// Names that could reach outside the unzip folder or that Windows reads as
// something other than a plain file are refused before anything of the
// entry is written; the entries before them stay.
TEST(UnsafeNames, RefusedWithNothingWrittenOutside) {
  const char* refused[] = {
      "/abs.txt",
      "\\abs.txt",
      "\\\\server\\share\\x.txt",
      "//server/share/x.txt",
      "C:x.txt",
      "c:\\x.txt",
      "../up.txt",
      "..\\up.txt",
      "a/../../up.txt",
      "a/..",
      "deep/../../../up/",
      ".. /up.txt",
      "a/.../b.txt",
      "file.txt:stream",
      "CON",
      "con.txt",
      "sub/NUL",
      "Aux.tar.gz",
      "com1",
      "LPT9.txt",
      "prn /x.txt",
      "conin$",
      "CONOUT$.log",
      "",
      "/",
      "\\",
      "/\\/",
      // Characters that Windows does not allow in a name, and control
      // characters: refused before anything is made, not at the file.
      "a<b.txt",
      "a>b.txt",
      "say\"hi\".txt",
      "pipe|.txt",
      "what?.txt",
      "star*.txt",
      "dir|x/ok.txt",
      "tab\there.txt",
      "bell\x07.txt",
  };
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    TempDir dir;
    CraftArchive a;
    a.entries.push_back({"first.txt", "first"});
    a.entries.push_back({name, "evil"});
    a.entries.push_back({"last.txt", "last"});
    WriteBytes(dir / "t.zip", BuildZip(a));
    RunOutcome r = RunArchive(dir / "t.zip", dir / "deep" / "out");
    EXPECT_EQ(EXIT_FAILED, r.code);
    EXPECT_EQ(std::string("Unsafe name in Zip file, unzip operation cancelled: ") + name, FirstError(r));
    EXPECT_EQ((std::vector<std::string>{"deep/", "deep/out/", "deep/out/first.txt", "t.zip"}), ListTree(dir.path));
  }
}

TEST(UnsafeNames, LookAlikesAreExtracted) {
  const char* accepted[] = {"a..b.txt", "..hidden", "x/..y/z.txt", "console.txt", "COM10",
                            "COM0",     "LPT",      "NULL.txt",    "./dot.txt",   "a//b.txt"};
  TempDir dir;
  CraftArchive a;
  for (const char* name : accepted) a.entries.push_back({name, name});
  WriteBytes(dir / "t.zip", BuildZip(a));
  RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  for (const char* name : accepted) EXPECT_EQ(name, ReadBytes(dir / "out" / name)) << name;
}

// Folder + separator + name must fit the name buffer, in UTF-8: a stored
// name of 200 bytes in code page 1252 comes out three times as long when
// it is made of euro signs (0x80, U+20AC). The folder is nested, since no
// Linux name may pass 255 bytes.
TEST(LongNames, FullPathLimit) {
  TempDir dir;
  const std::string euros(66, '\x80');
  const std::string name = euros + "/" + euros + "/" + euros;  // 200 bytes stored
  std::string utf8Euros;
  for (int i = 0; i < 66; ++i) utf8Euros += "\xE2\x82\xAC";
  const std::string written = utf8Euros + "/" + utf8Euros + "/" + utf8Euros;
  const size_t longest = NAME_BUFFER_SIZE - 1 - 1 - written.size();  // folder that still fits
  SavedHostUser saved;
  HostUser.ansiCodePage = "CP1252";
  for (size_t folderLength : {longest, longest + 1}) {
    SCOPED_TRACE(folderLength);
    fs::path folder = dir.path;
    while (folder.string().size() < folderLength) {
      size_t left = folderLength - folder.string().size() - 1;
      folder /= std::string(left < 200 ? left : 100, 'f');
    }
    ASSERT_EQ(folderLength, folder.string().size());
    CraftArchive a;
    a.entries.push_back({name, "x"});
    WriteBytes(dir / "t.zip", BuildZip(a));
    RunOutcome r = RunArchive(dir / "t.zip", folder);
    if (folderLength == longest) {
      EXPECT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
      EXPECT_EQ("x", ReadBytes(folder / written));
    } else {
      EXPECT_EQ(EXIT_FAILED, r.code);
      EXPECT_EQ("Name too long for the \"Unzip To\" folder, unzip operation cancelled: " + written, FirstError(r));
      EXPECT_FALSE(fs::exists(folder));
    }
  }
}

TEST(Folders, EntryFoldersAndSeparators) {
  TempDir dir;
  CraftArchive a;
  a.entries.push_back({"a/b/", ""});
  a.entries.push_back({"x\\y\\z.txt", "backslashes"});
  a.entries.push_back({"p/q/r.txt", "slashes"});
  WriteBytes(dir / "t.zip", BuildZip(a));
  // The folder ends in a separator: no second one is added.
  RunOutcome r = RunArchive(dir / "t.zip", dir.path.string() + "/out/");
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  EXPECT_EQ((std::vector<std::string>{"out/", "out/a/", "out/a/b/", "out/p/", "out/p/q/", "out/p/q/r.txt", "out/x/",
                                      "out/x/y/", "out/x/y/z.txt", "t.zip"}),
            ListTree(dir.path));
}

// The folders of the last file are not looked up again for the next file
// in the same folder; what the user may have removed in between must still
// be made again: a folder removed between two runs, or while an overwrite
// question was open (answered No, so the next file of that folder is the
// first to need it again).
fs::path RemoveOnQuestion;
int RemoveFolderAndAnswerNo(const char*, const char*, unsigned flags) {
  if ((flags & 0xF) != BOX_YESNOCANCEL) return ANSWER_OK;
  fs::remove_all(RemoveOnQuestion);
  return ANSWER_NO;
}

TEST(Folders, RemovedFoldersAreMadeAgain) {
  TempDir dir;
  CraftArchive a;
  for (const char* n : {"s/t/1.txt", "s/t/2.txt", "s/t/3.txt"}) a.entries.push_back({n, n});
  WriteBytes(dir / "t.zip", BuildZip(a));
  RunOutcome first = RunArchive(dir / "t.zip", dir / "out", nullptr, {}, true);
  ASSERT_EQ(EXIT_UNZIPPED, first.code) << FirstError(first);
  {
    SCOPED_TRACE("a second run after the unzip folder was removed");
    fs::remove_all(dir / "out");
    RunOutcome r = RunArchive(dir / "t.zip", dir / "out", nullptr, {}, true);
    EXPECT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
    EXPECT_EQ(3, r.files);
  }
  {
    SCOPED_TRACE("a folder removed while the question about 2.txt was open");
    fs::remove(dir / "out" / "s" / "t" / "3.txt");
    RemoveOnQuestion = dir / "out" / "s";
    HostRunOptions o;
    std::string zip = (dir / "t.zip").string(), out = (dir / "out").string();
    o.archivePath = zip.c_str();
    o.outputFolder = out.c_str();
    o.listFiles = o.printErrors = false;
    o.answerBox = RemoveFolderAndAnswerNo;
    int files = 0;
    // 1.txt: asked, s removed, No. 2.txt: s and s/t are made again, and
    // with nothing there now it is written without a question; so is 3.txt.
    EXPECT_EQ(EXIT_UNZIPPED, HostRunExtraction(o, &files));
    EXPECT_EQ(2, files);
    EXPECT_EQ("s/t/2.txt", ReadBytes(dir / "out" / "s" / "t" / "2.txt"));
    EXPECT_EQ("s/t/3.txt", ReadBytes(dir / "out" / "s" / "t" / "3.txt"));
  }
}

TEST(Folders, CreationFailures) {
  TempDir dir;
  CraftArchive a;
  a.entries.push_back({"a.txt", "data"});
  WriteBytes(dir / "t.zip", BuildZip(a));
  struct Case {
    const char* what;
    std::string folder;
    std::string error;
  };
  fs::create_directories(dir / "blocked" / "a.txt");  // a folder where the file goes
  const Case cases[] = {
      {"drive that does not exist", "Q:\\out", "Drive Q is not a valid drive, unzip operation cancelled."},
      {"folder that cannot be made", "/proc/tarvok-no-such/out",
       "Could not create \"\\proc\\tarvok-no-such\" - unzip operation cancelled."},
      {"file that cannot be created", (dir / "blocked").string(),
       "Can't create output file: " + WindowsPath(dir / "blocked" / "a.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOutcome r = RunArchive(dir / "t.zip", c.folder, nullptr, {}, true);
    EXPECT_EQ(EXIT_FAILED, r.code);
    EXPECT_EQ(c.error, FirstError(r));
  }
}

// A failed write names the file, whichever write it is, and leaves the file
// holding exactly what the writes before it wrote. Full windows are written
// in runs of up to 32 KiB (the first run of a large entry, a later one, the
// run that ends the entry), the last partial window on its own.
int Writes, FailingWrite;
bool FailNthWrite(uint32_t) { return ++Writes == FailingWrite; }

TEST(Output, WriteFailureNamesTheFileAndKeepsWhatWasWritten) {
  TempDir dir;
  struct Case {
    const char* what;
    uint16_t method;
    size_t size;
    int failingWrite;
    size_t left;  // bytes in the file afterwards
  };
  const Case cases[] = {
      // 90000 bytes: 43 full windows in runs of 16, 16 and 11, then 1936.
      {"the first 32 KiB run of a stored entry", 0, 90000, 1, 0}, {"a later run of a stored entry", 0, 90000, 2, 32768},
      {"the run that ends a deflated entry", 8, 90000, 3, 65536}, {"the last partial window", 8, 90000, 4, 88064},
      {"the only write of a small entry", 0, 700, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CraftArchive a;
    a.entries.push_back({"w.bin", NoiseBytes(c.size, 1)});
    a.entries.back().method = c.method;
    WriteBytes(dir / "t.zip", BuildZip(a));
    fs::remove_all(dir / "out");
    Writes = 0;
    FailingWrite = c.failingWrite;
    SavedGlobals saved;
    HostUser.writeFault = FailNthWrite;
    RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
    EXPECT_EQ(EXIT_FAILED, r.code);
    EXPECT_EQ("Error writing to " + WindowsPath(dir / "out" / "w.bin") + ".  Possible cause: disk full.",
              FirstError(r));
    EXPECT_EQ(NoiseBytes(c.size, 1).substr(0, c.left), ReadBytes(dir / "out" / "w.bin"));
  }
}

// The question is asked once per existing file; No skips exactly that entry
// (an encrypted one with its header and descriptor), Cancel ends the run.
TEST(Overwrite, YesNoCancel) {
  if (!HaveProgram("zip")) GTEST_SKIP();
  TempDir dir;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteBytes(dir / "src" / n, std::string("new ") + n);
  ASSERT_EQ(0, Shell("cd '" + (dir / "src").string() + "' && zip -q -e -P pw ../t.zip a.txt b.txt c.txt"));
  struct Case {
    const char* what;
    std::vector<int> answers;
    bool overwriteAll;
    ExitCode code;
    size_t questions;
    const char* a;
    const char* b;
    const char* c;
  };
  const Case cases[] = {
      {"yes, no, yes", {ANSWER_YES, ANSWER_NO, ANSWER_YES}, false, EXIT_UNZIPPED, 3, "new a.txt", "old", "new c.txt"},
      {"no, no, no", {ANSWER_NO, ANSWER_NO, ANSWER_NO}, false, EXIT_UNZIPPED, 3, "old", "old", "old"},
      {"yes, cancel", {ANSWER_YES, ANSWER_CANCEL}, false, EXIT_STOPPED, 2, "new a.txt", "old", "old"},
      {"overwrite without asking", {}, true, EXIT_UNZIPPED, 0, "new a.txt", "new b.txt", "new c.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path out = dir / "out";
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteBytes(out / n, "old");
    RunOutcome r = RunArchive(dir / "t.zip", out, "pw", c.answers, c.overwriteAll);
    EXPECT_EQ(c.code, r.code) << FirstError(r);
    EXPECT_TRUE(r.errors.empty()) << FirstError(r);
    ASSERT_EQ(c.questions, r.questions.size());
    if (c.questions) {
      EXPECT_EQ("File " + WindowsPath(out / "a.txt") + " already exists.  Overwrite file?", r.questions[0]);
    }
    EXPECT_EQ(c.a, ReadBytes(out / "a.txt"));
    EXPECT_EQ(c.b, ReadBytes(out / "b.txt"));
    EXPECT_EQ(c.c, ReadBytes(out / "c.txt"));
  }
}

TEST(PathOperations, BaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.txt", "a.txt"}, {"x\\a.txt", "a.txt"}, {"\\a.txt", "\\a.txt"}, {"x/y\\z", "z"}, {"dir/", ""}, {"", ""},
      {"/", "/"},
  };
  for (auto& c : cases) EXPECT_STREQ(c.second, BaseName(c.first)) << c.first;
}

}  // namespace
