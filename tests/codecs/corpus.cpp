#include "tests/codecs/corpus.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <stdio.h>

namespace {
struct Rng {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

Bytes ReadFile(const char* path, size_t max) {
  Bytes r;
  FILE* f = fopen(path, "rb");
  if (!f) return r;
  r.resize(max);
  r.resize(fread(r.data(), 1, max, f));
  fclose(f);
  return r;
}
}  // namespace

Bytes RandomBytes(size_t n, uint32_t seed) {
  Rng rng{seed * 2654435761u + 1};
  Bytes r(n);
  for (auto& b : r) b = static_cast<uint8_t>(rng.Next() >> 24);
  return r;
}

Bytes TextBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the", "archive", "folder", "window", "deflate", "of",
                                       "and", "stream",  "a",      "block",  "entry",   "is",
                                       "to",  "byte",    "header", "with",   "code",    "table"};
  Rng rng{seed + 12345};
  Bytes r;
  while (r.size() < n) {
    const char* w = kWords[rng.Next() % (sizeof kWords / sizeof kWords[0])];
    while (*w && r.size() < n) r.push_back(static_cast<uint8_t>(*w++));
    if (r.size() < n) r.push_back(rng.Next() % 11 == 0 ? '\n' : ' ');
  }
  return r;
}

Bytes BinaryBytes(size_t n) {
  static const char* const kPaths[] = {"/usr/bin/cmake", "/usr/bin/gcc", "/bin/ls", "/usr/bin/env"};
  for (const char* p : kPaths) {
    Bytes b = ReadFile(p, n);
    if (b.size() >= n / 2) return b;
  }
  Rng rng{99};
  Bytes r(n);
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>((rng.Next() & 7) ? (i & 0x1F) * 3 : rng.Next() >> 24);
  return r;
}

Bytes SystemText(size_t n) {
  static const char* const kPaths[] = {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2",
                                       "/usr/share/common-licenses/Apache-2.0"};
  Bytes r;
  for (const char* p : kPaths) {
    Bytes b = ReadFile(p, n - r.size());
    r.insert(r.end(), b.begin(), b.end());
    if (r.size() >= n) return r;
  }
  Bytes t = TextBytes(n - r.size(), 7);
  r.insert(r.end(), t.begin(), t.end());
  return r;
}

Bytes FarMatches(size_t n, uint32_t seed) {
  Bytes r = RandomBytes(n, seed);
  for (size_t i = 32768; i < n; ++i) r[i] = r[i - 32768];
  return r;
}

Bytes RunAcrossWrap() {
  Bytes r = TextBytes(32700, 3);
  r.insert(r.end(), 600, 'x');
  Bytes tail = TextBytes(100, 4);
  r.insert(r.end(), tail.begin(), tail.end());
  return r;
}

std::vector<NamedInput> DifferentialInputs() {
  std::vector<NamedInput> v;
  for (size_t n : {0, 1, 2048, 2049, 32768, 32769, 65537})
    v.push_back({"text" + std::to_string(n), TextBytes(n, static_cast<uint32_t>(n))});
  v.push_back({"random3000", RandomBytes(3000, 1)});
  v.push_back({"random40000", RandomBytes(40000, 2)});
  v.push_back({"binary", BinaryBytes(90000)});
  v.push_back({"license", SystemText(70000)});
  v.push_back({"runAcrossWrap", RunAcrossWrap()});
  v.push_back({"far32768", FarMatches(70000, 5)});
  Bytes zeros(70000, 0);
  v.push_back({"zeros", zeros});
  return v;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string MakeScratchFolder(const char* prefix) {
  std::string name = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  return mkdtemp(&name[0]) ? name : std::string();
}
