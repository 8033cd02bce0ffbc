// Installer mode in the builder: the --run command as header string 2, the
// check that its program is a file of the archive, and the manifest's run
// level for --elevate.
#include <strings.h>

#include <algorithm>

#include "base/config.h"
#include "tools/mksfx/archive_names.h"
#include "tools/mksfx/os.h"
#include "tools/mksfx/sfx.h"

namespace mksfx {
namespace {

// The manifest's run level as the stub is linked, padded with blanks
// between two attributes so that the administrator level fits in the same
// bytes (tools/packres/winres.py writes it so).
const char kAsInvoker[] = "level=\"asInvoker\"           ";
const char kRequireAdministrator[] = "level=\"requireAdministrator\"";
static_assert(sizeof kAsInvoker == sizeof kRequireAdministrator,
              "the run level is rewritten in place, at equal length");

struct RunCommand {
  std::string program;    // "/"-separated, as an entry name
  std::string arguments;  // as given
};

bool EndsWithNoCase(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// PROGRAM [ARGUMENTS]: PROGRAM is quoted ("my setup.exe") or runs up to the
// first blank; the blanks after it are dropped, the rest is ARGUMENTS.
RunCommand ParseRunCommand(const std::string& text) {
  RunCommand r;
  size_t rest;
  if (!text.empty() && text[0] == '"') {
    size_t close = text.find('"', 1);
    if (close == std::string::npos) throw Failure("--run: the quote after PROGRAM is missing");
    r.program = text.substr(1, close - 1);
    rest = close + 1;
    if (rest < text.size() && text[rest] != ' ') throw Failure("--run: a blank must follow the quoted PROGRAM");
  } else {
    rest = std::min(text.find(' '), text.size());
    r.program = text.substr(0, rest);
  }
  rest = std::min(text.find_first_not_of(' ', rest), text.size());
  r.arguments = text.substr(rest);
  std::replace(r.program.begin(), r.program.end(), '\\', '/');
  if (r.program.empty()) throw Failure("--run: PROGRAM is empty");
  std::string problem = EntryNameProblem(r.program);
  if (problem.empty() && r.program.find('"') != std::string::npos) problem = "holds a quote";
  if (problem.empty() && r.program.back() == '/') problem = "names a folder";
  if (!problem.empty())
    throw Failure("--run: PROGRAM \"" + r.program + "\" " + problem +
                  "; it must name a file of the archive, relative to the unzip folder");
  if (!EndsWithNoCase(r.program, ".exe") && !EndsWithNoCase(r.program, ".bat") && !EndsWithNoCase(r.program, ".cmd") &&
      !EndsWithNoCase(r.program, ".msi"))
    throw Failure("--run: PROGRAM \"" + r.program + "\" must end in .exe, .bat, .cmd or .msi");
  return r;
}

}  // namespace

std::string RunCommandText(const std::string& run) {
  if (run.empty()) return "";
  RunCommand r = ParseRunCommand(run);
  std::string program = r.program;
  std::replace(program.begin(), program.end(), '/', '\\');
  if (program.find(' ') != std::string::npos) program = "\"" + program + "\"";
  std::string stored = r.arguments.empty() ? program : program + " " + r.arguments;
  // The self-extractor reads the header strings in the ANSI code page of
  // the system it runs on: any other byte than ASCII could name another
  // program there, or none.
  for (unsigned char c : stored)
    if (c >= 0x80)
      throw Failure("--run: the command must be ASCII (the self-extractor reads it in the ANSI code page)");
  if (stored.size() > RUN_COMMAND_MAX_TEXT)
    throw Failure("--run: the command is " + std::to_string(stored.size()) + " bytes long, at most " +
                  std::to_string(RUN_COMMAND_MAX_TEXT) + " fit");
  return stored;
}

std::vector<std::string> WrittenNames(const ArchiveInput& in) {
  std::vector<std::string> names;
  for (const InputItem& item : in.items) names.push_back(item.name);
  for (const WrapEntry& w : in.plan.entries) {
    LocalRecord l;
    ZipReader(w.localHeader).Local(0, l);
    names.push_back(EntryWrittenName(l.flags, l.name, l.extra).text);
  }
  return names;
}

void CheckRunProgram(const BuildOptions& o, const ArchiveInput& in) {
  if (o.run.empty()) return;
  const std::string program = ParseRunCommand(o.run).program;
  // Windows finds the file whatever the case of its letters; the name is
  // the one the stub writes, whatever the archive stores.
  const std::string folded = os::FoldCase(program);
  for (std::string name : WrittenNames(in)) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (os::FoldCase(name) == folded) return;
  }
  throw Failure("--run: PROGRAM \"" + program + "\" is not a file of the archive");
}

void SetRunLevel(Bytes& stub, const std::string& stubName) {
  const char* begin = reinterpret_cast<const char*>(stub.data());
  const char* end = begin + stub.size();
  const size_t n = sizeof kAsInvoker - 1;
  const char* at = std::search(begin, end, kAsInvoker, kAsInvoker + n);
  if (at == end || std::search(at + 1, end, kAsInvoker, kAsInvoker + n) != end)
    throw Failure("stub " + stubName + ": --elevate: the manifest's run level is not found exactly once");
  std::memcpy(stub.data() + (at - begin), kRequireAdministrator, n);
}

bool AsksForAdministrator(const uint8_t* data, uint64_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  const size_t n = sizeof kRequireAdministrator - 1;
  return std::search(begin, begin + size, kRequireAdministrator, kRequireAdministrator + n) != begin + size;
}

}  // namespace mksfx
