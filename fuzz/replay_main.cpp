// A main() for the fuzz targets where libFuzzer is not available (the g++
// host build): runs every file given (or every file of every folder given)
// through LLVMFuzzerTestOneInput, then a fixed number of deterministic
// mutations of them. A crash names the input; with --save-crash the input
// is also written to replay-crash.bin in the current folder.
//
//   replay [--mutations N] [--seed S] [--only K] [--save-crash] PATH...
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Current;
bool SaveCrash = false;
// Plain storage: the leak check runs after static destructors.
char CurrentName[600];

void SaveCurrent() {
  if (!CurrentName[0]) {
    // After main: the leak check of the sanitizers found memory that one of
    // the inputs left behind.
    fprintf(stderr, "replay: a leak from one of the inputs (run them one by one to find it)\n");
    return;
  }
  fprintf(stderr, "replay: failing input: %s\n", CurrentName);
  if (!SaveCrash) return;
  if (FILE* f = fopen("replay-crash.bin", "wb")) {
    fwrite(Current.data(), 1, Current.size(), f);
    fclose(f);
    fprintf(stderr, "replay: written to replay-crash.bin\n");
  }
}

// A target's own finding ends in abort(), which the sanitizers' death
// callback does not see.
void OnAbort(int) {
  SaveCurrent();
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

struct Random {
  uint64_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

// Values that tend to sit on the edges of sizes, lengths and offsets.
const uint32_t kInteresting[] = {0,    1,      2,      0x7F,   0x80,    0xFF,       0x100,       199,
                                 200,  201,    255,    256,    257,     258,        2047,        2048,
                                 2049, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};

void Mutate(std::vector<uint8_t>& d, const std::vector<std::vector<uint8_t>>& corpus, Random& r) {
  int steps = 1 + static_cast<int>(r.Below(4));
  for (int k = 0; k < steps; ++k) {
    uint32_t n = static_cast<uint32_t>(d.size());
    switch (r.Below(9)) {
      case 0:  // flip a bit
        if (n) d[r.Below(n)] ^= static_cast<uint8_t>(1u << r.Below(8));
        break;
      case 1:  // set a byte
        if (n) d[r.Below(n)] = static_cast<uint8_t>(r.Next());
        break;
      case 2: {  // write an interesting value, 1, 2 or 4 bytes little-endian
        if (!n) break;
        uint32_t v = kInteresting[r.Below(sizeof kInteresting / sizeof kInteresting[0])];
        uint32_t width = 1u << r.Below(3), at = r.Below(n);
        for (uint32_t i = 0; i < width && at + i < n; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      case 3:  // cut the end off
        if (n) d.resize(r.Below(n));
        break;
      case 4: {  // delete a stretch
        if (!n) break;
        uint32_t at = r.Below(n), len = 1 + r.Below(std::min<uint32_t>(64, n - at));
        d.erase(d.begin() + at, d.begin() + at + len);
        break;
      }
      case 5: {  // insert random bytes
        uint32_t at = r.Below(n + 1), len = 1 + r.Below(16);
        std::vector<uint8_t> bytes(len);
        for (auto& b : bytes) b = static_cast<uint8_t>(r.Next());
        d.insert(d.begin() + at, bytes.begin(), bytes.end());
        break;
      }
      case 6: {  // duplicate a stretch
        if (!n) break;
        uint32_t at = r.Below(n), len = 1 + r.Below(std::min<uint32_t>(256, n - at));
        std::vector<uint8_t> copy(d.begin() + at, d.begin() + at + len);
        d.insert(d.begin() + r.Below(n + 1), copy.begin(), copy.end());
        break;
      }
      case 7: {  // splice in a stretch of another input
        const auto& other = corpus[r.Below(static_cast<uint32_t>(corpus.size()))];
        if (other.empty()) break;
        uint32_t on = static_cast<uint32_t>(other.size());
        uint32_t from = r.Below(on), len = 1 + r.Below(on - from);
        uint32_t at = r.Below(n + 1);
        uint32_t keep = std::min<uint32_t>(len, n - at);
        d.erase(d.begin() + at, d.begin() + at + keep);
        d.insert(d.begin() + at, other.begin() + from, other.begin() + from + len);
        break;
      }
      default: {  // add or subtract a little in one byte
        if (n) d[r.Below(n)] += static_cast<uint8_t>(r.Below(33) - 16);
        break;
      }
    }
  }
  if (d.size() > (1u << 20)) d.resize(1u << 20);
}

int Usage() {
  fprintf(stderr, "usage: replay [--mutations N] [--seed S] [--only K] [--save-crash] PATH...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  long mutations = 0, only = -1;
  uint64_t seed = 1;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mutations" && i + 1 < argc)
      mutations = atol(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = strtoull(argv[++i], nullptr, 10);
    else if (a == "--only" && i + 1 < argc)
      only = atol(argv[++i]);
    else if (a == "--save-crash")
      SaveCrash = true;
    else if (a.size() > 1 && a[0] == '-')
      return Usage();
    else if (fs::is_directory(a)) {
      for (const auto& e : fs::recursive_directory_iterator(a))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
    } else if (fs::is_regular_file(a)) {
      files.push_back(a);
    } else {
      fprintf(stderr, "replay: no such file or folder: %s\n", a.c_str());
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SaveCurrent);
  signal(SIGABRT, OnAbort);

  std::vector<std::vector<uint8_t>> corpus;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (only < 0) {
    for (size_t i = 0; i < corpus.size(); ++i) {
      Current = corpus[i];
      snprintf(CurrentName, sizeof CurrentName, "%s", files[i].string().c_str());
      LLVMFuzzerTestOneInput(Current.data(), Current.size());
    }
  }
  if (corpus.empty()) mutations = 0;
  Random r{seed * 0x9E3779B97F4A7C15ull + 1};
  long ran = 0;
  for (long m = 0; m < mutations; ++m) {
    size_t pick = r.Below(static_cast<uint32_t>(corpus.size()));
    Current = corpus[pick];
    Mutate(Current, corpus, r);
    if (only >= 0 && m != only) continue;
    snprintf(CurrentName, sizeof CurrentName, "mutation %ld (seed %llu) of %s", m,
             static_cast<unsigned long long>(seed), files[pick].string().c_str());
    LLVMFuzzerTestOneInput(Current.data(), Current.size());
    ++ran;
  }
  printf("replay: %zu file(s), %ld mutation(s), no finding\n", only < 0 ? corpus.size() : 0, ran);
  CurrentName[0] = 0;
  return 0;
}
