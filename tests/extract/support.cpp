#include "support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "stub/config.h"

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

bool HaveProgram(const char* name) {
  return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

std::string TextBytes(size_t size, unsigned seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon, ", "zeta. "};
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 6];
  }
  s.resize(size);
  return s;
}

std::string NoiseBytes(size_t size, unsigned seed) {
  std::string s(size, 0);
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data, int level) {
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, 0);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

static void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
static void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

std::string BuildZip(const CraftArchive& archive) {
  std::string out = archive.leading, central;
  uint16_t count = 0;
  for (const CraftEntry& e : archive.entries) {
    std::string payload = !e.payload.empty() ? e.payload
                        : e.method == 8      ? RawDeflate(e.data)
                                             : e.data;
    uint32_t crc = e.crc >= 0 ? static_cast<uint32_t>(e.crc) : Crc32Of(e.data);
    uint32_t csize = e.compressedSize >= 0 ? static_cast<uint32_t>(e.compressedSize)
                                           : static_cast<uint32_t>(payload.size());
    uint32_t usize = e.uncompressedSize >= 0 ? static_cast<uint32_t>(e.uncompressedSize)
                                             : static_cast<uint32_t>(e.data.size());
    uint32_t offset = static_cast<uint32_t>(out.size() - archive.leading.size());
    std::string fixed;
    Put16(fixed, 20);
    Put16(fixed, e.flags);
    Put16(fixed, e.method);
    Put16(fixed, e.time);
    Put16(fixed, e.date);
    Put32(fixed, crc);
    Put32(fixed, csize);
    Put32(fixed, usize);
    out += "PK\x03\x04";
    out += fixed;
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, static_cast<uint32_t>(e.extra.size()));
    out += e.name + e.extra + payload;
    if (e.descriptor) {
      out += "PK\x07\x08";
      Put32(out, crc);
      Put32(out, csize);
      Put32(out, usize);
    }
    central += "PK\x01\x02";
    Put16(central, 20);
    central += fixed;
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central += e.name;
    ++count;
  }
  uint32_t centralOffset = static_cast<uint32_t>(out.size() - archive.leading.size());
  out += central;
  out += "PK\x05\x06";
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  Put16(out, count);
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralOffset);
  Put16(out, static_cast<uint32_t>(archive.comment.size()));
  out += archive.comment;
  return out;
}

std::string WrapAsSelfExtractor(const std::string& zip, uint32_t totalSize,
                                uint32_t archiveStartOverride, uint32_t flags) {
  std::string image = "MZ" + std::string(510, '\x90');
  StubConfigRecord config = {{CONFIG_MARKER_BYTES}, 0, 0, 0, 0, 0, 0, {}, 0xFFFF, {8}, 0, {}};
  uint32_t start = static_cast<uint32_t>(image.size() + sizeof config + 100);
  config.archiveStart = archiveStartOverride ? archiveStartOverride : start;
  config.totalSize = totalSize;
  config.flags = flags;
  image.append(reinterpret_cast<const char*>(&config), sizeof config);
  image.append(100, '\0');
  return image + zip;
}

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

RunOutcome RunArchive(const fs::path& archive, const fs::path& folder, const char* password,
                      std::vector<int> answers, bool overwriteAll, bool testOnly) {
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
  return "Error reading " + path + ".  Possible cause: bad disk or file transfer error. <" +
         std::to_string(code) + ">";
}

namespace {
struct Keys {
  uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
  static uint32_t Step(uint32_t reg, uint8_t b) {
    const z_crc_t* t = get_crc_table();
    return (reg >> 8) ^ static_cast<uint32_t>(t[(reg ^ b) & 0xFF]);
  }
  void Update(uint8_t plain) {
    k0 = Step(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = Step(k2, static_cast<uint8_t>(k1 >> 24));
  }
  uint8_t Stream() const {
    uint32_t t = (k2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }
};
}  // namespace

std::string TraditionalEncrypt(const std::string& data, const char* password, uint8_t check) {
  Keys keys;
  for (const char* p = password; *p; ++p) keys.Update(static_cast<uint8_t>(*p));
  std::string plain = NoiseBytes(11, 99);
  plain += static_cast<char>(check);
  plain += data;
  std::string out;
  for (char c : plain) {
    uint8_t p = static_cast<uint8_t>(c);
    out += static_cast<char>(p ^ keys.Stream());
    keys.Update(p);
  }
  return out;
}
