// Portable start-up rules: cutting the program name off the command line,
// the platform version rule and the start-up prompt's box.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "base/config.h"
#include "startup/startup.h"

namespace {

TEST(CutArguments, ProgramNameIsCut) {
  struct Case {
    const char* line;
    const char* args;
  } cases[] = {
      {"\"C:\\Program Files\\x.exe\"", ""},
      {"\"C:\\Program Files\\x.exe\" -auto", " -auto"},
      {"\"C:\\Program Files\\x.exe\"  two", "  two"},
      {"\"C:\\no closing quote -auto", ""},
      {"x.exe -auto", "-auto"},
      {"x.exe  -auto", " -auto"},
      {"x.exe", ""},
      {"x.exe ", ""},
      {"\"\" -a", " -a"},
      {" lead x", "x"},  // the search starts at the second character
      {"\"", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    EXPECT_EQ(std::string(CutArguments(&line[0])), c.args) << c.line;
  }
}

TEST(VersionRule, NewShellOrRefusal) {
  struct Case {
    uint32_t version;
    int result;
  } cases[] = {
      {0x00000003u, 0},   // NT 3.x: runs, no Browse button
      {0x00000004u, 1},   // NT 4
      {0x23F00206u, 1},   // a later NT
      {0x80000004u, 1},   // Windows 95
      {0x80000003u, -1},  // Win32s on 3.x: refused
      {0x80000A03u, -1}, {0xC0000A04u, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyVersionRule(c.version), c.result) << std::hex << c.version;
}

TEST(StartPrompt, BoxFlagsAndCaption) {
  struct Case {
    uint32_t flags;
    unsigned box;
  } cases[] = {
      {0, BOX_OK | BOX_TASKMODAL},
      {CFG_PROMPT_OK_CANCEL, BOX_OK | BOX_TASKMODAL},
      {CFG_PROMPT_BUTTONS, BOX_YESNO | BOX_TASKMODAL},
      {CFG_PROMPT_BUTTONS | CFG_PROMPT_OK_CANCEL, BOX_OKCANCEL | BOX_TASKMODAL},
      {CFG_PROMPT_BUTTONS | CFG_PROMPT_OK_CANCEL | 0x8000000u, BOX_OKCANCEL | BOX_TASKMODAL},
  };
  for (const Case& c : cases) EXPECT_EQ(StartPromptBoxFlags(c.flags), c.box) << std::hex << c.flags;

  EXPECT_STREQ(StartPromptCaption(CFG_HAS_CAPTION, "Mine"), "Mine");
  EXPECT_STREQ(StartPromptCaption(CFG_HAS_CAPTION, ""), "Tarvok Self-Extractor");
  EXPECT_STREQ(StartPromptCaption(0, "Mine"), "Tarvok Self-Extractor");
}

}  // namespace
