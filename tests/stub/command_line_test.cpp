// The "-info" test and ParseCommandLine, on the examples of the command
// line's documentation and on folders longer than UnzipFolder.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "stub/command_line.h"
#include "stub/config.h"
#include "stub/globals.h"
#include "support.h"

namespace {

TEST(InfoSwitch, FoundAnywhereInExactCase) {
  struct Case {
    const char* args;
    int found;
  } cases[] = {
      {"-info", 1},          {" -info", 1},        {"C:\\x-info", 1},   {"-auto -information", 1},
      {"-INFO", 0},          {"/info", 0},         {"-inf", 0},         {"", 0},
      {"- info", 0},         {"x-infx-info", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(HasInfoSwitch(c.args), c.found) << c.args;
}

TEST(ParseCommandLine, Examples) {
  EnsureMessages();
  const char* kHeaderFolder = "C:\\FromHeader";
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
      {"-auto \"C:\\My Files\" -x", 0, 1, "C:\\My Files"},
      {"-auto \"\"", 0, 1, ""},
      {"-auto \"C:\\No End", 0, 1, "C:\\No End"},
      {"-auto C:\\a\"b", 0, 1, "C:\\a\"b"},
      {"-noauto", 1, 0, kHeaderFolder},
      {"/NoAuto C:\\x", 1, 0, kHeaderFolder},
      {"-x -auto", 0, 0, kHeaderFolder},
      {"-x -noauto", 1, 1, kHeaderFolder},
      {"-aut", 0, 0, kHeaderFolder},
      {"-automatic", 0, 1, "MATIC"},
      {"-autoc:\\t", 0, 1, std::string("C\x1A\\T")},
      {"C:\\x-auto", 0, 1, kHeaderFolder},
      {"plain words", 1, 1, kHeaderFolder},
      {"", 0, 0, kHeaderFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FreshStartup startup;
    strcpy(StartupState.UnzipFolder, kHeaderFolder);
    StartupState.AutoMode = c.autoBefore;
    std::string args = c.args;
    ParseCommandLine(&args[0]);
    EXPECT_EQ(StartupState.AutoMode, c.autoAfter);
    EXPECT_EQ(std::string(StartupState.UnzipFolder), c.folder);
  }
}

TEST(ParseCommandLine, LongFolderStaysInsideUnzipFolder) {
  EnsureMessages();
  for (const char* quote : {"", "\""}) {
    SCOPED_TRACE(*quote ? "quoted" : "unquoted");
    FreshStartup startup;
    char* caption = StartupState.CaptionText;
    std::string args = std::string("-auto ") + quote + std::string(1000, 'd') + quote;
    ParseCommandLine(&args[0]);
    EXPECT_EQ(std::string(StartupState.UnzipFolder), std::string(UNZIP_FOLDER_MAX_TEXT, 'd'));
    EXPECT_EQ(StartupState.CaptionText, caption);
  }
}

TEST(ParseCommandLine, UpperCasesOnlyTheSwitchWord) {
  EnsureMessages();
  FreshStartup startup;
  std::string args = "x -auto c:\\lower";
  ParseCommandLine(&args[0]);
  EXPECT_EQ(args, "x -AUTO c:\\lower");
  EXPECT_EQ(std::string(StartupState.UnzipFolder), "c:\\lower");
}

}  // namespace
