#include "fuzz/harness.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "extract/input.h"
#include "extract/output.h"
#include "extract/run_state.h"
#include "extract/walker.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup/image_checks.h"
#include "base/messages.h"
#include "ui/unpack.h"
#include "base/signatures.h"
#include "startup/startup.h"
#include "tests/support/saved_globals.h"

namespace fs = std::filesystem;

void FuzzFail(const char* what, const std::string& detail) {
  fprintf(stderr, "\n*** fuzz finding: %s\n%s\n", what, detail.c_str());
  fflush(stderr);
  abort();
}

void FuzzInitCore() {
  static bool done = false;
  if (done) return;
  done = true;
  BuildSignatures();
  BuildCrcTable();
  InflateWindow = static_cast<uint8_t*>(MemAlloc(INFLATE_WINDOW_ALLOC));
  InputCursor.buffer = static_cast<uint8_t*>(MemAlloc(INPUT_BUFFER_ALLOC));
  OutputWindow.buffer = static_cast<uint8_t*>(MemAlloc(IO_BUFFER_ALLOC));
  if (!InflateWindow || !InputCursor.buffer || !OutputWindow.buffer || !AllocateTextBuffers())
    FuzzFail("no memory for the start-up buffers");
  if (RunGuarded([] { UnpackMessages(); })) FuzzFail("the message table does not unpack");
}

namespace {

// The run in progress, for the hooks.
ScratchOutcome* Outcome;
const ScratchOptions* Options;
size_t AnswerIndex;
std::string OutPrefix;

int ScriptedAnswer(const char* text, const char*, unsigned flags) {
  const unsigned kind = flags & 0xF;
  BoxLog& log = Outcome->boxes;
  if (kind == BOX_OK) {
    ((flags & 0xF0) == BOX_ICONERROR ? log.errors : log.others).push_back(text);
    return ANSWER_OK;
  }
  log.questions.push_back(text);
  const std::vector<int>& script = Options->script;
  int a = script.empty() ? int{ANSWER_YES} : script[AnswerIndex++ % script.size()];
  switch (kind) {
    case BOX_YESNO: return a == ANSWER_YES ? ANSWER_YES : ANSWER_NO;
    case BOX_YESNOCANCEL: return a;
    case BOX_OKCANCEL: return a == ANSWER_YES ? ANSWER_OK : ANSWER_CANCEL;
    case BOX_ABORTRETRYIGNORE: return ANSWER_ABORT;  // Retry could ask forever
    default: return ANSWER_CANCEL;
  }
}

// An output path is inside the unzip folder when it starts with the folder
// and a separator and no component of the rest is "..".
std::string CheckInside(const std::string& windowsPath) {
  std::string p = windowsPath;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.compare(0, OutPrefix.size(), OutPrefix) != 0) return "output file outside the unzip folder: " + windowsPath;
  std::string rest = p.substr(OutPrefix.size());
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    if (part == "..") return "output path climbs out of the unzip folder: " + windowsPath;
    start = end + 1;
  }
  return std::string();
}

void FileCreated(const char* path) {
  Outcome->created.push_back(path);
  if (Outcome->fault.empty()) Outcome->fault = CheckInside(path);
}

bool RefuseHugeAllocation(size_t size) {
  // A 32-bit system has no such block to give; the harness fails the call
  // instead of letting a damaged size take the host's memory.
  if (size > (size_t{64} << 20)) return true;
  return Options->allocFault && Options->allocFault(size);
}

int CountOpenFiles() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The configuration block, as the host front end finds it: a file that
// starts with a ZIP record is a plain archive; otherwise the first copy of
// the marker with room for the whole block starts the block. Returns true
// for a plain archive.
bool LoadConfig(const uint8_t* data, size_t size) {
  StubConfigRecord config = {{CONFIG_MARKER_BYTES}, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0xFFFF, {8}, 0, {}};
  bool plain = true;
  if (!(size >= 2 && data[0] == 'P' && data[1] == 'K')) {
    for (size_t i = 0; i + sizeof config <= size; ++i)
      if (!memcmp(data + i, config.marker, CONFIG_MARKER_SIZE)) {
        memcpy(&config, data + i, sizeof config);
        plain = false;
        break;
      }
  }
  StubConfig = config;
  return plain;
}

}  // namespace

Scratch::Scratch() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvok-fuzz-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) FuzzFail("cannot make a scratch folder", pattern);
  root_ = buf.data();
}

Scratch::~Scratch() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Scratch::ClearOut() const {
  std::error_code ec;
  fs::remove_all(outFolder(), ec);
}

std::vector<std::string> ListTree(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = fs::relative(it->path(), folder, ec).string();
    if (it->is_directory(ec)) rel += "/";
    names.push_back(rel);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ScratchOutcome RunInScratch(const Scratch& scratch, const uint8_t* data, size_t size, const ScratchOptions& options) {
  ScratchOutcome outcome;
  scratch.ClearOut();
  if (mkdir(scratch.outFolder().c_str(), 0755) != 0) FuzzFail("cannot make the unzip folder");
  {
    std::ofstream f(scratch.archivePath(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f) FuzzFail("cannot write the archive");
  }
  const int filesBefore = CountOpenFiles();
  // The run sets its own hooks, configuration and state; the caller's come
  // back when it returns.
  SavedGlobals saved;
  const bool plain = LoadConfig(data, size);

  Outcome = &outcome;
  Options = &options;
  AnswerIndex = 0;
  OutPrefix = scratch.outFolder() + "/";
  HostUser = HostUserRecord();
  HostUser.answerBox = ScriptedAnswer;
  HostUser.fileCreated = FileCreated;
  HostUser.allocFault = RefuseHugeAllocation;
  HostUser.userInput = options.userInput;
  HostUser.discardWrites = options.discardWrites;

  StartupState = StartupStateRecord();
  RunState = RunStateRecord();
  RunState.currentDisk = 1;
  const std::string self = scratch.archivePath();
  if (self.size() >= SELF_PATH_SIZE || scratch.outFolder().size() > UNZIP_FOLDER_MAX_TEXT)
    FuzzFail("scratch path too long", self);
  strcpy(StartupState.SelfPath, self.c_str());

  volatile int code = -1;
  RecoveryPointRecord startup;
  RecoveryPointRecord* volatile outer = AbortState.RecoveryPoint;
  if (ESTABLISH_RECOVERY_POINT(startup) == 0 && AllocateTextBuffers()) {
    LoadStubImage();
    // A self-extractor whose PE header names another entry point is refused
    // right after start-up's file checks, as the stub does.
    if (plain || CheckEntryPoint()) {
      strcpy(StartupState.UnzipFolder, scratch.outFolder().c_str());
      StartupState.OverwriteWithoutPrompt = options.overwriteAll;
      RunState.password = options.password;
      code = RunExtraction();
      outcome.files = RunState.filesDone;
    } else {
      outcome.boxes.errors.push_back(MessageText(MSG_DAMAGED));
    }
  }
  AbortState.RecoveryPoint = outer;
  outcome.code = code;
  const bool outputOpen = RunState.output != 0;
  ReleaseStartupState();
  Outcome = nullptr;
  Options = nullptr;

  if (outcome.fault.empty() && outputOpen) outcome.fault = "an output file is still open after the run";
  if (outcome.fault.empty() && CountOpenFiles() != filesBefore) outcome.fault = "file handles leaked by the run";
  if (outcome.fault.empty()) {
    // Only the archive and the unzip folder may exist beside each other.
    std::vector<std::string> top;
    std::error_code ec;
    for (fs::directory_iterator it(scratch.root(), ec), end; !ec && it != end; it.increment(ec))
      top.push_back(it->path().filename().string());
    std::sort(top.begin(), top.end());
    if (top != std::vector<std::string>{"archive.exe", "out"}) {
      outcome.fault = "written outside the unzip folder:";
      for (const std::string& t : top) outcome.fault += " " + t;
    }
  }
  return outcome;
}
