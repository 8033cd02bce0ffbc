// The "-info" test and ParseCommandLine: the examples of the command line's
// documentation, and hostile command lines (folders longer than UnzipFolder
// in characters or in bytes, text that is not UTF-8), each in a buffer of
// exactly its own size so that AddressSanitizer sees any read past it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "startup/command_line.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup_support.h"

namespace {

TEST(InfoSwitch, FoundAnywhereInExactCase) {
  struct Case {
    const char* args;
    int found;
  } cases[] = {
      {"-info", 1}, {" -info", 1}, {"C:\\x-info", 1}, {"-auto -information", 1}, {"-INFO", 0}, {"/info", 0},
      {"-inf", 0},  {"", 0},       {"- info", 0},     {"x-infx-info", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(HasInfoSwitch(c.args), c.found) << c.args;
}

const char kHeaderFolder[] = "C:\\FromHeader";
// What RunCommand holds while the command line is parsed: the buffer that
// follows UnzipFolder, which no command line may reach.
const char kRunCommand[] = "setup.exe /quiet";

struct Parsed {
  CommandLineResult result;
  int autoMode;
  std::string folder;
};

// Parses `args` from a buffer of exactly its size, with the header's folder
// in UnzipFolder and AutoMode set to `autoBefore`; checks that the text
// was not written to and that nothing after UnzipFolder changed.
Parsed Parse(const std::string& args, int autoBefore) {
  FreshStartup startup;
  StartupStateRecord& s = StartupState;
  strcpy(s.UnzipFolder, kHeaderFolder);
  strcpy(s.RunCommand, kRunCommand);
  char* caption = s.CaptionText;
  s.AutoMode = autoBefore;
  std::vector<char> text(args.begin(), args.end());
  text.push_back(0);
  Parsed p;
  p.result = ParseCommandLine(text.data());
  p.autoMode = s.AutoMode;
  EXPECT_LT(strnlen(s.UnzipFolder, sizeof s.UnzipFolder), sizeof s.UnzipFolder) << "UnzipFolder lost its NUL";
  p.folder = std::string(s.UnzipFolder, strnlen(s.UnzipFolder, sizeof s.UnzipFolder));
  EXPECT_EQ(std::string(text.data(), text.size() - 1), args) << "the argument text was rewritten";
  EXPECT_STREQ(s.RunCommand, kRunCommand) << "the folder ran into RunCommand";
  EXPECT_EQ(s.CaptionText, caption);
  return p;
}

TEST(ParseCommandLine, Examples) {
  EnsureMessages();
  struct Case {
    const char* args;
    int autoBefore;
    int autoAfter;
    std::string folder;
  } cases[] = {
      {"-auto", 0, 1, kHeaderFolder},
      {"/AUTO", 0, 1, kHeaderFolder},
      {"-Auto", 0, 1, kHeaderFolder},
      {" -auto   ", 0, 1, kHeaderFolder},
      {"-auto C:\\Target", 0, 1, "C:\\Target"},
      {"-auto C:\\My Files", 0, 1, "C:\\My Files"},
      // The blanks that end an unquoted folder are not part of it.
      {"-auto C:\\Target  ", 0, 1, "C:\\Target"},
      {"-auto \" C:\\Odd \"", 0, 1, " C:\\Odd "},
      {"-auto \"C:\\My Files\" -x", 0, 1, "C:\\My Files"},
      {"-auto \"\"", 0, 1, ""},
      {"-auto \"C:\\No End", 0, 1, "C:\\No End"},
      {"-auto C:\\a\"b", 0, 1, "C:\\a\"b"},
      {"-noauto", 1, 0, kHeaderFolder},
      {"/NoAuto C:\\x", 1, 0, kHeaderFolder},
      {"-x -auto", 0, 0, kHeaderFolder},
      {"-x -noauto", 1, 1, kHeaderFolder},
      {"-aut", 0, 0, kHeaderFolder},
      {"-noaut", 1, 1, kHeaderFolder},
      {"C:\\x-auto", 0, 1, kHeaderFolder},
      {"plain words", 1, 1, kHeaderFolder},
      {"", 0, 0, kHeaderFolder},
      // A folder right after the switch word keeps its bytes: no letter is
      // upper-cased and no other byte loses a bit.
      {"-automatic", 0, 1, "matic"},
      {"-autoc:\\t", 0, 1, "c:\\t"},
      {"-AUTOc:\\Zoë", 0, 1, "c:\\Zoë"},
      {"-auto\xF0\x9F\x98\x80", 0, 1, "\xF0\x9F\x98\x80"},
      // Bytes that clearing bit 5 would have turned into letters of the
      // word are no letters.
      {"-\xC1UTO C:\\x", 0, 0, kHeaderFolder},
      {"-AU\xD4O C:\\x", 0, 0, kHeaderFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Parsed p = Parse(c.args, c.autoBefore);
    EXPECT_EQ(p.result, COMMAND_LINE_OK);
    EXPECT_EQ(p.autoMode, c.autoAfter);
    EXPECT_EQ(p.folder, c.folder);
  }
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

TEST(ParseCommandLine, HostileFolders) {
  EnsureMessages();
  const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600: 4 bytes, 2 units
  const std::string kEuro = "\xE2\x82\xAC";       // U+20AC: 3 bytes, 1 unit
  const std::string kTail = " install.cmd & echo PWNED>>C:\\pwned.txt";
  struct Case {
    const char* what;
    std::string args;
    std::string folder;  // empty with a refusal: the header's stays
    CommandLineResult result;
  } cases[] = {
      // Attached to the switch, as in the attack that reached RunCommand:
      // 195 emoji are 390 units in 780 bytes, with a command after them.
      {"emoji attached, command after", "-auto" + Repeat(kEmoji, 195) + kTail, "", COMMAND_LINE_FOLDER_TOO_LONG},
      {"emoji after a blank, command after", "-auto " + Repeat(kEmoji, 195) + kTail, "", COMMAND_LINE_FOLDER_TOO_LONG},
      {"130 emoji: 260 units", "-auto " + Repeat(kEmoji, 130), Repeat(kEmoji, 130), COMMAND_LINE_OK},
      {"131 emoji: 262 units", "-auto " + Repeat(kEmoji, 131), "", COMMAND_LINE_FOLDER_TOO_LONG},
      {"260 three-byte characters fill every byte", "-auto " + Repeat(kEuro, 260), Repeat(kEuro, 260), COMMAND_LINE_OK},
      {"261 three-byte characters", "-auto " + Repeat(kEuro, 261), "", COMMAND_LINE_FOLDER_TOO_LONG},
      {"260 letters", "-auto " + std::string(260, 'd'), std::string(260, 'd'), COMMAND_LINE_OK},
      {"261 letters", "-auto " + std::string(261, 'd'), "", COMMAND_LINE_FOLDER_TOO_LONG},
      {"298 letters, never cut", "-auto C:\\" + std::string(295, 'x'), "", COMMAND_LINE_FOLDER_TOO_LONG},
      {"1000 letters quoted", "-auto \"" + std::string(1000, 'd') + "\"", "", COMMAND_LINE_FOLDER_TOO_LONG},
      {"260 letters quoted, then more", "-auto \"" + std::string(260, 'q') + "\" " + std::string(900, 'z'),
       std::string(260, 'q'), COMMAND_LINE_OK},
      // Not UTF-8: continuation bytes start no unit, so only the byte
      // bound stops them.
      {"one lead byte, then continuation bytes", "-auto \xE0" + std::string(2000, '\x80'), "",
       COMMAND_LINE_FOLDER_TOO_LONG},
      {"four-byte lead, then continuation bytes", "-auto\xF0" + std::string(2000, '\xBF'), "",
       COMMAND_LINE_FOLDER_TOO_LONG},
      {"continuation bytes alone", "-auto " + std::string(780, '\x80'), std::string(780, '\x80'), COMMAND_LINE_OK},
      {"781 continuation bytes", "-auto " + std::string(781, '\x80'), "", COMMAND_LINE_FOLDER_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p = Parse(c.args, 0);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.autoMode, 1);
    EXPECT_EQ(p.folder, c.result == COMMAND_LINE_OK ? c.folder : std::string(kHeaderFolder));
  }
}

TEST(ParseCommandLine, SilentAndLog) {
  EnsureMessages();
  struct Case {
    std::string args;
    int silentBefore;  // CFG_SILENT
    int silent, autoMode;
    std::string folder, log;
    CommandLineResult result;
  } cases[] = {
      {"-silent", 0, 1, 1, kHeaderFolder, "", COMMAND_LINE_OK},
      {"/SILENT C:\\Out", 0, 1, 1, "C:\\Out", "", COMMAND_LINE_OK},
      {"-silent \"C:\\My Out\" -x", 0, 1, 1, "C:\\My Out", "", COMMAND_LINE_OK},
      {"-silent -log C:\\l.txt C:\\Out", 0, 1, 1, "C:\\Out", "C:\\l.txt", COMMAND_LINE_OK},
      {"-silent -log \"C:\\a b.log\" \"C:\\My Out\"", 0, 1, 1, "C:\\My Out", "C:\\a b.log", COMMAND_LINE_OK},
      {"-log C:\\l.txt -silent", 0, 1, 1, kHeaderFolder, "C:\\l.txt", COMMAND_LINE_OK},
      {"-log C:\\l.txt -auto C:\\Out", 0, 0, 1, "C:\\Out", "C:\\l.txt", COMMAND_LINE_OK},
      {"-log C:\\l.txt", 1, 1, 0, kHeaderFolder, "C:\\l.txt", COMMAND_LINE_OK},
      // NOAUTO brings the dialog back, silent by default or not.
      {"-noauto", 1, 0, 0, kHeaderFolder, "", COMMAND_LINE_OK},
      {"-log C:\\l.txt -noauto", 1, 0, 0, kHeaderFolder, "C:\\l.txt", COMMAND_LINE_OK},
      // AUTO keeps a self-extractor made silent silent.
      {"-auto C:\\Out", 1, 1, 1, "C:\\Out", "", COMMAND_LINE_OK},
      // A log file too long is refused whole, like a folder.
      {"-silent -log " + std::string(261, 'l'), 0, 1, 1, kHeaderFolder, "", COMMAND_LINE_FOLDER_TOO_LONG},
      {"-log " + std::string(300, 'l') + " -silent", 0, 0, 0, kHeaderFolder, "", COMMAND_LINE_FOLDER_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FreshStartup startup;
    StartupStateRecord& s = StartupState;
    strcpy(s.UnzipFolder, kHeaderFolder);
    s.SilentMode = c.silentBefore;
    std::vector<char> text(c.args.begin(), c.args.end());
    text.push_back(0);
    // As start-up runs them: the scan before anything can show a box, then
    // the whole parse.
    CommandLineResult scanned = ScanSilentSwitches(text.data());
    CommandLineResult parsed = ParseCommandLine(text.data());
    EXPECT_EQ(scanned == COMMAND_LINE_OK && parsed == COMMAND_LINE_OK ? COMMAND_LINE_OK : COMMAND_LINE_FOLDER_TOO_LONG,
              c.result);
    EXPECT_EQ(s.SilentMode, c.silent);
    EXPECT_EQ(s.AutoMode, c.autoMode);
    EXPECT_EQ(std::string(s.UnzipFolder), c.folder);
    EXPECT_EQ(std::string(s.LogPath), c.log);
  }
}

}  // namespace
