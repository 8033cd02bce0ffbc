// How installer mode starts its program: the application and command line
// that BuildRunCommand makes from header string 2, for each kind of
// program, and the names it refuses.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "startup/run_command.h"

namespace {

struct Built {
  int ok;
  std::string application, commandLine;
};

Built Build(const char* run, const char* folder = "C:\\Temp\\sfx1", const char* system = "C:\\Windows\\system32") {
  char command[RUN_COMMAND_SIZE];
  strcpy(command, run);
  char application[RUN_COMMAND_LINE_SIZE] = "untouched", line[RUN_COMMAND_LINE_SIZE] = "untouched";
  int ok = BuildRunCommand(command, folder, system, application, line);
  return {ok, application, line};
}

TEST(BuildRunCommand, EachKindOfProgram) {
  struct Case {
    const char* run;
    const char* application;
    const char* commandLine;
  } cases[] = {
      {"setup.exe", "C:\\Temp\\sfx1\\setup.exe", "\"C:\\Temp\\sfx1\\setup.exe\" "},
      {"bin\\Setup.EXE /S /D=C:\\x", "C:\\Temp\\sfx1\\bin\\Setup.EXE",
       "\"C:\\Temp\\sfx1\\bin\\Setup.EXE\" /S /D=C:\\x"},
      // Arguments stay as given, quotes and percent signs included.
      {"\"my setup.exe\"   -a \"b c\" 100%", "C:\\Temp\\sfx1\\my setup.exe",
       "\"C:\\Temp\\sfx1\\my setup.exe\" -a \"b c\" 100%"},
      // Scripts through cmd.exe /d /c (no AutoRun command from the
      // registry), the whole command in one more pair of quotes, which /c
      // takes off again.
      {"go.cmd x y", "C:\\Windows\\system32\\cmd.exe",
       "\"C:\\Windows\\system32\\cmd.exe\" /d /c \"\"C:\\Temp\\sfx1\\go.cmd\" x y\""},
      {"\"a b\\OLD.BAT\"", "C:\\Windows\\system32\\cmd.exe",
       "\"C:\\Windows\\system32\\cmd.exe\" /d /c \"\"C:\\Temp\\sfx1\\a b\\OLD.BAT\" \""},
      {"pkg.msi /qn", "C:\\Windows\\system32\\msiexec.exe",
       "\"C:\\Windows\\system32\\msiexec.exe\" /i \"C:\\Temp\\sfx1\\pkg.msi\" /qn"},
  };
  for (const Case& c : cases) {
    Built b = Build(c.run);
    EXPECT_EQ(b.ok, 1) << c.run;
    EXPECT_EQ(b.application, c.application) << c.run;
    EXPECT_EQ(b.commandLine, c.commandLine) << c.run;
  }
}

TEST(BuildRunCommand, RefusesNamesOutsideTheFolder) {
  for (const char* run :
       {"", "\"\" x", "..\\setup.exe", "a\\..\\..\\setup.exe", "\\setup.exe", "C:\\setup.exe", "C:setup.exe",
        "\\\\server\\share\\setup.exe", "nul.exe", "\"... \\x.exe\"", "a/../../x.cmd"}) {
    Built b = Build(run);
    EXPECT_EQ(b.ok, 0) << run;
    EXPECT_EQ(b.application, "untouched") << run;
  }
}

TEST(BuildRunCommand, LongestTextsAreNotCut) {
  // Folder and system folder of 260 characters and a command of 260: the
  // longest line, a script's, ends with its closing quote.
  std::string folder(260, 'f'), system(260, 's');
  std::string run = "g.cmd " + std::string(RUN_COMMAND_MAX_TEXT - 6, 'a');
  Built b = Build(run.c_str(), folder.c_str(), system.c_str());
  EXPECT_EQ(b.ok, 1);
  EXPECT_EQ(b.commandLine.size(), 2 + 260 + 8 + 9 + 260 + 1 + 5 + 2 + (RUN_COMMAND_MAX_TEXT - 6) + 1);
  EXPECT_EQ(b.commandLine.back(), '"');

  // In UTF-8 the same characters can take three times the bytes: a line
  // that would not fit is refused, never cut (a cut one runs something
  // else). The limit is exact for both launchers: one byte less fits.
  const std::string wideFolder = std::string(3 * 200, '\xE6');
  struct Limit {
    const char* program;
    size_t longest;  // arguments of the longest line that fits
    size_t around;   // the line's bytes besides the texts
  } limits[] = {{"p.msi", 136, 22}, {"p.cmd", 135, 23}};
  for (const Limit& l : limits) {
    for (size_t arguments : {l.longest, l.longest + 1}) {
      std::string m = std::string(l.program) + " " + std::string(arguments, 'a');
      Built refused = Build(m.c_str(), wideFolder.c_str(), system.c_str());
      const size_t line = l.around + system.size() + wideFolder.size() + 5 + arguments;
      EXPECT_EQ(refused.ok, arguments == l.longest ? 1 : 0) << m;
      if (refused.ok) {
        EXPECT_EQ(refused.commandLine.size(), line) << m;
      } else {
        EXPECT_EQ(refused.application, "untouched") << m;
      }
    }
  }
}

}  // namespace
