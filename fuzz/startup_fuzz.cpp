// The header-strings block and the command line. The input is
//   byte 0     flags: bit 0 CFG_HAS_CAPTION, bit 1 no block (headerOffset 0),
//              bit 2 AutoMode set by the configuration
//   bytes 1-2  the block length that the configuration claims (may run past
//              the end of the file)
//   byte 3     length of the command line that follows
//   then       the whole command line (program name and arguments), then
//              the bytes of the block.
// ReadHeaderStrings must fill every destination within its size with what
// the five strings say, or end in the header-corrupt box when the block
// cannot be read. CutArguments, the information switch and ParseCommandLine
// are compared with a model of the rules they implement.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract/run_state.h"
#include "fuzz/harness.h"
#include "platform/platform.h"
#include "startup/command_line.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup/header_strings.h"
#include "startup/startup.h"

namespace {

const uint32_t kHeaderOffset = 7;

struct ExpectedStrings {
  std::string folder, prompt, caption, info;
};

ExpectedStrings ModelStrings(const std::string& block, bool hasCaption) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    if (at >= block.size()) {
      parts.push_back("");
      continue;
    }
    size_t nul = block.find('\0', at);
    if (nul == std::string::npos) nul = block.size();
    parts.push_back(block.substr(at, nul - at));
    at = nul + 1;
  }
  ExpectedStrings e;
  e.folder = parts[0].substr(0, UNZIP_FOLDER_MAX_TEXT);
  e.prompt = parts[2].substr(0, START_PROMPT_SIZE - 1);
  e.caption = hasCaption ? parts[3].substr(0, CAPTION_TEXT_SIZE - 1) : "";
  e.info = parts[4].substr(0, INFO_TEXT_SIZE - 1);
  return e;
}

// The argument text after the program name.
std::string ModelArguments(const std::string& line) {
  if (line.empty()) return line;
  char end = line[0] == '"' ? '"' : ' ';
  size_t p = line.find(end, 1);
  return p == std::string::npos ? std::string() : line.substr(p + 1);
}

// The switch word matches when its letters match without regard to ASCII
// case.
bool ModelWord(const std::string& args, size_t at, const char* word) {
  for (size_t i = 0; word[i]; ++i) {
    if (at + i >= args.size()) return false;
    char c = args[at + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != word[i]) return false;
  }
  return true;
}

// The folder's UTF-16 units as the stub counts them: a byte that is no
// continuation byte starts one, a lead byte of four two.
size_t ModelUnits(const std::string& folder) {
  size_t units = 0;
  for (unsigned char c : folder) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return units;
}

// A name at `q`: quoted up to the closing quote (or the end), else to the
// end, or to the next blank with `toBlank`. Sets `end` past it (and a
// closing quote). False when it is too long.
bool ModelName(const std::string& args, size_t q, bool toBlank, std::string& name, size_t& end) {
  std::string rest;
  if (q < args.size() && args[q] == '"') {
    size_t close = args.find('"', q + 1);
    rest = args.substr(q + 1, close == std::string::npos ? std::string::npos : close - q - 1);
    end = close == std::string::npos ? args.size() : close + 1;
  } else {
    size_t stop = toBlank ? args.find(' ', q) : std::string::npos;
    if (stop == std::string::npos) stop = args.size();
    end = stop;
    while (stop > q && args[stop - 1] == ' ') --stop;
    rest = args.substr(q, stop - q);
  }
  if (ModelUnits(rest) > UNZIP_FOLDER_MAX_TEXT || rest.size() >= UNZIP_FOLDER_TEXT_SIZE) return false;
  name = rest;
  return true;
}

size_t ModelBlanks(const std::string& args, size_t q) {
  while (q < args.size() && args[q] == ' ') ++q;
  return q;
}

// The command line's rules: [-log FILE] then -noauto, -auto [FOLDER] or
// -silent [-log FILE] [FOLDER]. Returns false when a name is refused
// (UnzipFolder and the log stay as far as the refusal).
bool ModelParse(const std::string& args, int& autoMode, int& silent, std::string& folder, std::string& log) {
  size_t p = args.find_first_of("-/");
  if (p == std::string::npos) return true;
  size_t word = p + 1;
  if (ModelWord(args, word, "LOG")) {
    size_t end;
    if (!ModelName(args, ModelBlanks(args, word + 3), true, log, end)) return false;
    p = args.find_first_of("-/", end);
    if (p == std::string::npos) return true;
    word = p + 1;
  }
  if (ModelWord(args, word, "NOAUTO")) {
    autoMode = 0;
    silent = 0;
    return true;
  }
  size_t q;
  if (ModelWord(args, word, "SILENT")) {
    silent = 1;
    q = ModelBlanks(args, word + 6);
    if (q < args.size() && (args[q] == '-' || args[q] == '/') && ModelWord(args, q + 1, "LOG")) {
      size_t end;
      if (!ModelName(args, ModelBlanks(args, q + 4), true, log, end)) return false;
      q = end;
    }
  } else if (ModelWord(args, word, "AUTO")) {
    q = word + 4;
  } else {
    return true;
  }
  autoMode = 1;
  q = ModelBlanks(args, q);
  if (q == args.size()) return true;
  size_t end;
  return ModelName(args, q, false, folder, end);
}

std::string Bounded(const char* text, size_t size, const char* what) {
  if (!text) return std::string();
  size_t n = strnlen(text, size);
  if (n == size) FuzzFail("a destination holds no NUL", what);
  return std::string(text, n);
}

std::string SelfFile() {
  static std::string path;
  if (path.empty()) {
    static Scratch scratch;
    path = scratch.root() + "/self.exe";
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInitCore();
  if (size < 4) return 0;
  const uint8_t flags = data[0];
  const uint32_t claimed = data[1] | data[2] << 8;
  const size_t lineLength = data[3] < size - 4 ? data[3] : size - 4;
  std::string line(reinterpret_cast<const char*>(data + 4), lineLength);
  line = line.substr(0, line.find('\0'));  // a command line holds no NUL
  const std::string body(reinterpret_cast<const char*>(data + 4 + lineLength), size - 4 - lineLength);

  // The file: filler up to the block's offset, then the block bytes.
  const std::string path = SelfFile();
  {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) FuzzFail("cannot write the scratch file");
    fwrite("MZfuzz!", 1, kHeaderOffset, f);
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
  }
  StubConfig = StubConfigRecord();
  StubConfig.headerOffset = (flags & 2) ? 0 : kHeaderOffset;
  StubConfig.archiveStart = kHeaderOffset + claimed;
  StubConfig.flags = (flags & 1) ? uint32_t{CFG_HAS_CAPTION} : 0u;
  StartupStateRecord& s = StartupState;
  memset(s.UnzipFolder, 0, sizeof s.UnzipFolder);
  memset(s.LogPath, 0, sizeof s.LogPath);
  s.SilentMode = 0;
  memset(s.CaptionText, 0, CAPTION_TEXT_SIZE);
  memset(s.InfoText, 0, INFO_TEXT_SIZE);
  s.StartPrompt = nullptr;
  s.AutoMode = (flags & 4) ? 1 : 0;
  strcpy(s.SelfPath, path.c_str());
  RunState.archive = FileOpen(path.c_str(), OPEN_SHARE_DENY_WRITE);
  if (RunState.archive == FILE_ERROR) FuzzFail("cannot open the scratch file");

  int code = RunGuarded([] { ReadHeaderStrings(); });
  FileClose(RunState.archive);
  RunState.archive = 0;

  // A block longer than the buffer is read as far as the buffer goes.
  const uint32_t readLength = claimed < HEADER_STRINGS_MAX ? claimed : HEADER_STRINGS_MAX;
  const bool readable = readLength <= body.size();
  ExpectedStrings want;
  if (!(flags & 2)) {
    if (code != (readable ? 0 : EXIT_FAILED)) FuzzFail("header strings: read outcome", std::to_string(code));
    if (readable) want = ModelStrings(body.substr(0, readLength), flags & 1);
  } else if (code) {
    FuzzFail("no block, yet the read failed");
  }
  std::string folder = Bounded(s.UnzipFolder, sizeof s.UnzipFolder, "UnzipFolder");
  if (folder.size() > UNZIP_FOLDER_MAX_TEXT) FuzzFail("UnzipFolder longer than 260");
  if (code == 0) {
    if (folder != want.folder) FuzzFail("header string 1", folder);
    if (Bounded(s.CaptionText, CAPTION_TEXT_SIZE, "CaptionText") != want.caption) FuzzFail("header string 4");
    if (Bounded(s.InfoText, INFO_TEXT_SIZE, "InfoText") != want.info) FuzzFail("header string 5");
    if (want.prompt.empty() != (s.StartPrompt == nullptr))
      FuzzFail("StartPrompt present for an empty prompt or missing");
    if (Bounded(s.StartPrompt, START_PROMPT_SIZE, "StartPrompt") != want.prompt) FuzzFail("header string 3");
  }
  if (s.StartPrompt) MemFree(s.StartPrompt);
  s.StartPrompt = nullptr;

  // The command line, in a buffer of exactly its size.
  std::vector<char> text(line.begin(), line.end());
  text.push_back(0);
  char* args = CutArguments(text.data());
  if (args < text.data() || args > text.data() + line.size()) FuzzFail("CutArguments left the text");
  const std::string wantArgs = ModelArguments(line);
  if (wantArgs != args) FuzzFail("CutArguments", args);
  if (HasInfoSwitch(args) != (wantArgs.find("-info") != std::string::npos)) FuzzFail("information switch");
  int wantAuto = s.AutoMode;
  int wantSilent = s.SilentMode;
  std::string wantFolder = folder, wantLog = Bounded(s.LogPath, sizeof s.LogPath, "LogPath");
  const bool wantAccepted = ModelParse(wantArgs, wantAuto, wantSilent, wantFolder, wantLog);
  CommandLineResult parsed = COMMAND_LINE_OK;
  if (RunGuarded([&] { parsed = ParseCommandLine(args); })) FuzzFail("ParseCommandLine aborted");
  if ((parsed == COMMAND_LINE_OK) != wantAccepted) FuzzFail("ParseCommandLine's verdict on the folder", wantArgs);
  if (s.AutoMode != wantAuto) FuzzFail("AutoMode after ParseCommandLine", wantArgs);
  if (s.SilentMode != wantSilent) FuzzFail("SilentMode after ParseCommandLine", wantArgs);
  if (Bounded(s.LogPath, sizeof s.LogPath, "LogPath") != wantLog) FuzzFail("LogPath after ParseCommandLine", wantArgs);
  std::string after = Bounded(s.UnzipFolder, sizeof s.UnzipFolder, "UnzipFolder");
  if (std::string(args) != wantArgs) FuzzFail("ParseCommandLine rewrote the argument text");
  if (after != wantFolder) FuzzFail("UnzipFolder after ParseCommandLine", wantArgs + " -> " + after);
  return 0;
}
