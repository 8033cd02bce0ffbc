#include "extract_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tarvok-extract-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) abort();
  path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int Shell(const std::string& command) {
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const char* name) { return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

namespace {
RunOutcome* Outcome;
std::vector<int>* Answers;

int AnswerBox(const char* text, const char*, unsigned flags) {
  if ((flags & 0xF) == BOX_YESNOCANCEL) {
    Outcome->questions.push_back(text);
    if (Answers->empty()) return ANSWER_YES;
    int a = Answers->front();
    Answers->erase(Answers->begin());
    return a;
  }
  if (flags & BOX_ICONERROR) Outcome->errors.push_back(text);
  return ANSWER_OK;
}
}  // namespace

RunOutcome RunArchive(const fs::path& archive, const fs::path& folder, const char* password, std::vector<int> answers,
                      bool overwriteAll, bool testOnly, const char* runCommand) {
  RunOutcome outcome;
  Outcome = &outcome;
  Answers = &answers;
  HostRunOptions options;
  std::string a = archive.string(), f = folder.string();
  options.archivePath = a.c_str();
  options.outputFolder = f.c_str();
  options.password = password;
  options.testOnly = testOnly;
  options.overwrite = overwriteAll ? HOST_OVERWRITE_ALL : HOST_OVERWRITE_ASK;
  options.listFiles = false;
  options.printErrors = false;
  options.answerBox = AnswerBox;
  options.runCommand = runCommand;
  outcome.code = HostRunExtraction(options, &outcome.files);
  Outcome = nullptr;
  Answers = nullptr;
  return outcome;
}

std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

static time_t MTime(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mtime : -1;
}

std::string FirstError(const RunOutcome& r) { return r.errors.empty() ? "" : r.errors[0]; }

std::string WindowsPath(const fs::path& p) {
  std::string s = p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

void WriteTimedFiles(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files,
                     const char* stampFormat) {
  int minute = 0;
  for (const auto& [name, data] : files) {
    WriteBytes(root / name, data);
    char stamp[64];
    snprintf(stamp, sizeof stamp, stampFormat, minute += 2);
    ASSERT_EQ(0, Shell("touch -m -d '" + std::string(stamp) + "' '" + (root / name).string() + "'"));
  }
}

std::string CompareTrees(const fs::path& expected, const fs::path& actual) {
  auto a = ListTree(expected), b = ListTree(actual);
  if (a != b) {
    std::string s = "trees differ: expected";
    for (auto& x : a) s += " " + x;
    s += "; got";
    for (auto& x : b) s += " " + x;
    return s;
  }
  for (auto& rel : a) {
    if (rel.back() == '/') continue;
    if (ReadBytes(expected / rel) != ReadBytes(actual / rel)) return rel + ": contents differ";
    if (MTime(expected / rel) != MTime(actual / rel))
      return rel + ": time " + std::to_string(MTime(actual / rel)) + " instead of " +
             std::to_string(MTime(expected / rel));
  }
  return "";
}

std::string ReadErrorText(const std::string& path, int code) {
  return "Error reading " + path + ".  Possible cause: bad disk or file transfer error. <" + std::to_string(code) + ">";
}
