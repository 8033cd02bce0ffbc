// The truncation sweep: an archive made by Info-ZIP zip, with a folder
// entry, a stored, a deflated (several input refills long), an encrypted
// deflated and an encrypted stored entry (Info-ZIP writes a data descriptor
// after each encrypted one) and a zip comment, cut at every offset. Each cut
// must end the run with the read error of the record that the cut falls in
// (or complete, when only the comment is cut), leave every file that was
// completed before the cut byte-identical, the file being written a prefix
// of its contents, and nothing else behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/harness.h"
#include "platform/platform.h"

namespace {

std::string Words(size_t n, uint32_t seed) {
  static const char* words[] = {"north ", "south ", "east\n", "west ",   "quartz ",
                                "jinx, ", "vow. ",  "fjord ", "sphinx ", "black "};
  std::string s;
  uint32_t x = seed * 2654435761u + 7;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 10];
    if ((x >> 8) % 7 == 0) s += static_cast<char>('a' + (x >> 20) % 26);
  }
  s.resize(n);
  return s;
}

std::string Noise(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    s[i] = static_cast<char>(seed >> 24);
  }
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

uint32_t U32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Writes each file (a name relative to `root`, its bytes), with its folders.
void WriteFiles(const std::string& root, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, bytes] : files) {
    std::string path = root + "/" + name;
    ASSERT_EQ(0, system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()));
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}

// One read that the walker makes, as a stretch of the file and the read
// error that a cut inside it gives; a stretch of entry data also names the
// entry that completes when it has been read.
struct Read {
  uint64_t end;
  int code;
  std::string completes;  // entry name, for the last read of an entry's data
};

// The reads of a walk over the whole archive, in file order, from the
// layout of its records. Skipped stretches (extra fields, descriptors,
// comments) are not read and so cannot fail.
std::vector<Read> Reads(const std::string& zip, std::vector<std::string>& names) {
  std::vector<Read> reads;
  size_t at = 0;
  for (;;) {
    reads.push_back({at + 4, 9, ""});
    uint32_t sig = U32(zip, at);
    if (sig == 0x04034b50) {
      uint16_t flags = U16(zip, at + 6);
      uint32_t csize = U32(zip, at + 18);
      uint16_t n = U16(zip, at + 26), m = U16(zip, at + 28);
      reads.push_back({at + 30, 4, ""});
      reads.push_back({at + 30 + n, 1, ""});
      std::string name = zip.substr(at + 30, n);
      size_t data = at + 30 + n + m;
      if (name.back() != '/') {
        names.push_back(name);
        size_t d = data;
        if (flags & 1) {
          reads.push_back({d + 12, 14, ""});
          d += 12;
        }
        reads.push_back({data + csize, 2, name});
      }
      at = data + csize + ((flags & 8) ? 16 : 0);
    } else if (sig == 0x02014b50) {
      uint16_t n = U16(zip, at + 28), m = U16(zip, at + 30), k = U16(zip, at + 32);
      reads.push_back({at + 46, 6, ""});
      reads.push_back({at + 46 + n, 1, ""});
      at += 46 + n + m + k;
    } else if (sig == 0x06054b50) {
      reads.push_back({at + 22, 7, ""});
      return reads;
    } else {
      ADD_FAILURE() << "unexpected record at " << at;
      return reads;
    }
  }
}

TEST(TruncationSweep, EveryCutEndsWithTheReadErrorOfItsRecord) {
  if (system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "Info-ZIP zip is not installed";
  Scratch src;
  std::map<std::string, std::string> contents = {
      {"stored.bin", Noise(300, 5)},
      // Hex digits of noise do not compress below half: more than one
      // 2048-byte refill of compressed data.
      {"dir/deflated.txt", Hex(Noise(2400, 6)) + Words(3000, 6)},
      {"secret.txt", Words(600, 7)},
      {"secret0.bin", Noise(300, 8)},
  };
  WriteFiles(src.root(), {contents.begin(), contents.end()});
  const std::string zip = src.root() + "/sample.zip";
  const std::string cd = "cd '" + src.root() + "' && ";
  ASSERT_EQ(0, system((cd + "zip -q -X -0 sample.zip stored.bin && zip -q -X -r -9 sample.zip dir && "
                            "zip -q -X -e -P secret sample.zip secret.txt && "
                            "zip -q -X -0 -e -P secret sample.zip secret0.bin && "
                            "echo 'a comment' | zip -q -z sample.zip")
                          .c_str()));
  const std::string whole = ReadFileBytes(zip);
  std::vector<std::string> names;
  const std::vector<Read> reads = Reads(whole, names);
  ASSERT_EQ(names.size(), contents.size());
  {
    size_t at = whole.find("dir/deflated.txt");
    ASSERT_NE(at, std::string::npos);
    ASSERT_GT(U32(whole, at - 30 + 18), 2048u) << "the deflated entry should need two refills";
  }

  Scratch scratch;
  ScratchOptions options;
  options.script = {ANSWER_YES};
  // The whole archive first: every file, byte for byte.
  {
    ScratchOutcome r = RunInScratch(scratch, reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), options);
    ASSERT_EQ(r.code, EXIT_UNZIPPED) << (r.boxes.errors.empty() ? "" : r.boxes.errors[0]);
    for (const auto& [name, bytes] : contents)
      EXPECT_EQ(ReadFileBytes(scratch.outFolder() + "/" + name), bytes) << name;
  }

  const std::string readError =
      "Error reading " + scratch.archivePath() + ".  Possible cause: bad disk or file transfer error. <";
  std::map<int, int> cutsPerCode;
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ScratchOutcome r = RunInScratch(scratch, reinterpret_cast<const uint8_t*>(whole.data()), cut, options);
    ASSERT_EQ(r.fault, "");
    // The first read that the cut leaves short names the error.
    int code = 0;
    std::vector<std::string> done;
    std::string partial;
    for (const Read& read : reads) {
      if (read.end > cut) {
        code = read.code;
        if (code == 2 || code == 14) partial = read.completes;
        break;
      }
      if (!read.completes.empty()) done.push_back(read.completes);
    }
    if (code == 14) partial.clear();  // no data read yet: the file is not even created
    ++cutsPerCode[code];
    if (code == 0) {
      ASSERT_EQ(r.code, EXIT_UNZIPPED) << (r.boxes.errors.empty() ? "" : r.boxes.errors[0]);
    } else {
      ASSERT_EQ(r.code, EXIT_FAILED);
      ASSERT_EQ(r.boxes.errors.size(), 1u);
      ASSERT_EQ(r.boxes.errors[0], readError + std::to_string(code) + ">");
    }
    ASSERT_EQ(r.files, static_cast<int>(done.size()));
    for (const std::string& name : names) {
      std::string path = scratch.outFolder() + "/" + name;
      bool exists = access(path.c_str(), F_OK) == 0;
      bool isDone = std::find(done.begin(), done.end(), name) != done.end();
      if (isDone) {
        ASSERT_EQ(ReadFileBytes(path), contents[name]) << name;
      } else if (exists) {
        // Only the entry being read may have been started, and what it has
        // written is the start of its contents.
        ASSERT_EQ(name, partial);
        std::string got = ReadFileBytes(path);
        ASSERT_LE(got.size(), contents[name].size());
        ASSERT_EQ(got, contents[name].substr(0, got.size())) << name;
      }
    }
  }
  // Every kind of read was cut somewhere.
  for (int code : {0, 1, 2, 4, 6, 7, 9, 14}) EXPECT_GT(cutsPerCode[code], 0) << "no cut gave code " << code;
  RecordProperty("cuts", static_cast<int>(whole.size()));
}

// The same sweep over today's records: AES entries from 7-Zip (AES-256,
// AE-1 and AE-2, stored and deflated) and natural ZIP64 records from
// Python's zipfile with its ZIP64 threshold lowered (ZIP64 fields in local
// and central headers, the ZIP64 end record and its locator). Every cut
// ends the run with one error box; the entries completed before the cut
// are byte-identical, the one being written (decrypted as far as it was
// read) is the start of its contents, and nothing else is left.
TEST(TruncationSweep, AesEntriesAndZip64Records) {
  if (system("command -v 7zz >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "7zz or python3 is not installed";
  Scratch src;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", Words(3000, 11)},         // deflated, several refills
      {"b.bin", Noise(600, 12)},          // stored by 7-Zip (does not compress)
      {"c.txt", Words(15, 13)},           // under 20 bytes: AE-2
      {"d/e.txt", Hex(Noise(1200, 14))},  // in a folder
  };
  std::map<std::string, std::string> contents(files.begin(), files.end());
  WriteFiles(src.root(), files);
  const std::string cd = "cd '" + src.root() + "' && ";
  ASSERT_EQ(0, system((cd + "7zz a -tzip -bd -mem=AES256 -psecret aes.zip a.txt b.bin c.txt d/e.txt >/dev/null && "
                            "python3 -c 'import zipfile\n"
                            "zipfile.ZIP64_LIMIT = 1000\n"
                            "with zipfile.ZipFile(\"z64.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                            " for n in (\"a.txt\", \"b.bin\", \"c.txt\", \"d/e.txt\"): z.write(n)\n"
                            "'")
                          .c_str()));
  for (const char* archive : {"aes.zip", "z64.zip"}) {
    SCOPED_TRACE(archive);
    const std::string whole = ReadFileBytes(src.root() + "/" + archive);
    if (std::string(archive) == "z64.zip") {
      ASSERT_NE(whole.find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";
      ASSERT_NE(whole.find("PK\x06\x07"), std::string::npos) << "no ZIP64 locator";
    }
    Scratch scratch;
    ScratchOptions options;
    options.script = {ANSWER_YES};
    {
      ScratchOutcome r = RunInScratch(scratch, reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), options);
      ASSERT_EQ(r.code, EXIT_UNZIPPED) << (r.boxes.errors.empty() ? "" : r.boxes.errors[0]);
      for (const auto& [name, bytes] : contents) ASSERT_EQ(ReadFileBytes(scratch.outFolder() + "/" + name), bytes);
    }
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      ScratchOutcome r = RunInScratch(scratch, reinterpret_cast<const uint8_t*>(whole.data()), cut, options);
      ASSERT_EQ(r.fault, "");
      ASSERT_EQ(r.code, EXIT_FAILED);
      ASSERT_EQ(r.boxes.errors.size(), 1u);
      // Entries complete in file order: the first r.files are whole.
      ASSERT_LE(r.files, static_cast<int>(files.size()));
      int partial = 0;
      for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = scratch.outFolder() + "/" + files[i].first;
        const bool exists = access(path.c_str(), F_OK) == 0;
        if (static_cast<int>(i) < r.files) {
          ASSERT_EQ(ReadFileBytes(path), files[i].second) << files[i].first;
        } else if (exists) {
          const std::string got = ReadFileBytes(path);
          ASSERT_LE(got.size(), files[i].second.size());
          ASSERT_EQ(got, files[i].second.substr(0, got.size())) << files[i].first;
          ++partial;
        }
      }
      ASSERT_LE(partial, 1);
    }
  }
}

}  // namespace
