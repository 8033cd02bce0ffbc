// Installer mode's program: which entry is it, and is the file that will
// run the one this run wrote? Each case unzips a small archive with a
// command, as a self-extractor made with --run would, and sees whether the
// program ended up held (RunState.programHeld), with another process's
// hand between the write and the hold played by HostUser.programClosed.
#include <gtest/gtest.h>

#include <string>

#include "extract/run_state.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "extract_support.h"

namespace {

const std::string kProgram = "MZ program bytes " + std::string(70000, 'p');

// What another process does to the file between our write and our hold.
enum Tamper { NONE, REWRITE_SAME_SIZE, APPEND, TRUNCATE };
Tamper TamperWith = NONE;

void Tampered(const char* given) {
  // The core's paths have Windows separators; the host's calls take both.
  std::string path = given;
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string bytes = ReadBytes(path);
  switch (TamperWith) {
    case NONE: return;
    case REWRITE_SAME_SIZE: bytes[bytes.size() / 2] ^= 1; break;
    case APPEND: bytes += "evil"; break;
    case TRUNCATE: bytes.resize(bytes.size() - 1); break;
  }
  WriteBytes(path, bytes);
}

TEST(RunProgram, HeldOnlyWhenThisRunWroteIt) {
  struct Case {
    const char* what;
    const char* entry;    // the program's entry name in the archive
    const char* command;  // header string 2
    Tamper tamper;
    bool existing;  // a file of that name is there already: answered No
    int held;
  } cases[] = {
      {"written", "setup.exe", "setup.exe /quiet", NONE, false, 1},
      {"deflated in a folder, other case and separator", "Bin/Setup.EXE", "\"bin\\setup.exe\" /S", NONE, false, 1},
      {"quoted name with a blank", "my app/setup.exe", "\"my app/setup.exe\"", NONE, false, 1},
      {"rewritten in place after the write", "setup.exe", "setup.exe", REWRITE_SAME_SIZE, false, 0},
      {"grown after the write", "setup.exe", "setup.exe", APPEND, false, 0},
      {"cut after the write", "setup.exe", "setup.exe", TRUNCATE, false, 0},
      {"an old file kept", "setup.exe", "setup.exe", NONE, true, 0},
      {"another entry only", "setup.exe", "install.exe", NONE, false, 0},
      {"a longer name is no match", "setup.exe.bak", "setup.exe", NONE, false, 0},
      {"a shorter name is no match", "setup.ex", "setup.exe", NONE, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedGlobals saved;
    TempDir dir;
    CraftArchive a;
    CraftEntry program{c.entry, kProgram};
    program.method = 8;
    a.entries.push_back({"readme.txt", "before"});
    a.entries.push_back(program);
    a.entries.push_back({"zz/after.txt", "after"});
    WriteBytes(dir / "a.zip", BuildZip(a));
    if (c.existing) {
      fs::create_directories(dir.path / "out");
      WriteBytes(dir / "out" / c.entry, "old program");
    }
    TamperWith = c.tamper;
    HostUser.programClosed = Tampered;
    RunOutcome r = RunArchive(dir / "a.zip", dir / "out", nullptr, {ANSWER_NO}, false, false, c.command);
    EXPECT_EQ(r.code, EXIT_UNZIPPED);
    EXPECT_EQ(RunState.programHeld, c.held);
    if (!c.existing && c.tamper == NONE) {
      EXPECT_EQ(ReadBytes(dir / "out" / c.entry), kProgram);
    }
  }
}

}  // namespace
