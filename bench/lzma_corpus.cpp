#include "bench/lzma_corpus.h"

#include <stdio.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

Bytes ReadWhole(const fs::path& p, size_t max) {
  Bytes r;
  FILE* f = fopen(p.c_str(), "rb");
  if (!f) return r;
  r.resize(max);
  r.resize(fread(r.data(), 1, max, f));
  fclose(f);
  return r;
}

Bytes Gunzip(const fs::path& p, size_t max) {
  Bytes r;
  gzFile g = gzopen(p.c_str(), "rb");
  if (!g) return r;
  uint8_t buf[65536];
  int n;
  while (r.size() < max && (n = gzread(g, buf, sizeof buf)) > 0) r.insert(r.end(), buf, buf + n);
  gzclose(g);
  r.resize(std::min(r.size(), max));
  return r;
}

// Files under a folder, sorted so that every run sees the same corpus.
std::vector<fs::path> Files(const char* dir) {
  std::vector<fs::path> v;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) v.push_back(it->path());
  std::sort(v.begin(), v.end());
  return v;
}

void Append(Bytes& all, const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); }

}  // namespace

Bytes LzmaTextCorpus(size_t want) {
  Bytes all;
  for (const fs::path& p : Files("/usr/share/common-licenses")) Append(all, ReadWhole(p, want));
  for (const char* dir : {"/usr/share/doc", "/usr/share/man/man1", "/usr/share/man/man3", "/usr/share/man/man8"}) {
    for (const fs::path& p : Files(dir)) {
      if (all.size() >= want) break;
      const std::string name = p.filename().string();
      if (p.extension() == ".gz")
        Append(all, Gunzip(p, want - all.size()));
      else if (name.find("copyright") != std::string::npos || name.rfind("README", 0) == 0)
        Append(all, ReadWhole(p, want - all.size()));
    }
  }
  all.resize(std::min(all.size(), want));
  return all;
}

Bytes LzmaBinaryCorpus(size_t want) {
  Bytes all;
  for (const fs::path& p : Files("/usr/lib/x86_64-linux-gnu")) {
    if (all.size() >= want) break;
    if (p.filename().string().find(".so") == std::string::npos) continue;
    Append(all, ReadWhole(p, want - all.size()));
  }
  return all;
}
