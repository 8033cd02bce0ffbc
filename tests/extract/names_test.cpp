// UTF-8 entry names: bit 11 and the Unicode path extra field (0x7075) turn
// a name into the ANSI code page (1252 or 932 here) before the path rules
// see it; a name that the code page cannot hold exactly is refused with the
// entry's position and nothing of it written; unflagged names stay byte for
// byte. Archives come from crafted fixtures and from Python's zipfile, 7z
// and Info-ZIP zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/host_user.h"
#include "platform/platform.h"
#include "support.h"

namespace {

bool ShiftJisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The run sees the ANSI code page of a Windows system set to `page`.
struct CodePage {
  explicit CodePage(int page) {
    HostUser.ansiCodePage = page == 932 ? "CP932" : "CP1252";
    HostUser.isLeadByte = page == 932 ? ShiftJisLead : nullptr;
  }
  SavedHostUser saved;  // taken before the constructor's body runs
};

std::string Refusal(int position) {
  return "Name of entry " + std::to_string(position) +
         " in Zip file cannot be represented on this system, unzip operation cancelled.";
}

std::string FirstError(const RunOutcome& r) { return r.errors.empty() ? "" : r.errors[0]; }

// A Unicode path extra field made for the stored name `stored`.
std::string UnicodePath(const std::string& stored, const std::string& utf8, int version = 1,
                        uint32_t crcXor = 0) {
  std::string body = std::string(1, static_cast<char>(version)) +
                     Le32(Crc32Of(stored) ^ crcXor) + utf8;
  return "\x75\x70" + Le16(static_cast<uint32_t>(body.size())) + body;
}
// An extended timestamp field, as Info-ZIP writes before others.
const std::string kTimeField = std::string("UT\x05\x00\x03", 5) + Le32(0x5F000000);

// The tree that the names leave: every folder on the way, then the name.
std::vector<std::string> TreeOf(const std::vector<std::string>& names) {
  std::set<std::string> all;
  for (const std::string& n : names) {
    for (size_t at = n.find('/'); at != std::string::npos; at = n.find('/', at + 1))
      all.insert(n.substr(0, at + 1));
    all.insert(n);
  }
  return {all.begin(), all.end()};
}

struct Case {
  const char* what;
  int page;
  std::string name;  // as stored in the local header
  uint16_t flags;
  std::string extra;
  std::string written;  // the file name on disk; empty: refused
  std::string error;    // the refusal when not the code-page one
};

// Each case is the second of three entries: the first stays, and a refusal
// writes nothing of the case's entry and ends the run before the third.
TEST(Utf8Names, ConvertedRefusedOrKept) {
  const std::string cafe = "caf\xE9.txt", cafe8 = "café.txt";
  const std::string nihongo = "\x93\xFA\x96\x7B\x8C\xEA";  // 日本語 in 932
  const std::string a196 = std::string(196, 'a');
  const Case cases[] = {
      // Bit 11 on 1252.
      {"latin", 1252, cafe8, 0x800, "", cafe, ""},
      {"latin with folder", 1252, "über/straße.txt", 0x800, "", "\xFC" "ber/stra\xDF" "e.txt", ""},
      {"euro sign", 1252, "€.txt", 0x800, "", "\x80.txt", ""},
      {"cjk on 1252", 1252, "日本語.txt", 0x800, "", "", ""},
      {"latin-1 bytes flagged", 1252, cafe, 0x800, "", "", ""},
      {"overlong slash", 1252, "a\xC0\xAF..\xC0\xAFx.txt", 0x800, "", "", ""},
      {"truncated sequence", 1252, "ab\xE6\x97", 0x800, "", "", ""},
      // Look-alikes that a best fit would turn into a separator or a colon.
      {"set minus", 1252, "..\u2216up.txt", 0x800, "", "", ""},
      {"fullwidth colon on 1252", 1252, "c\uFF1A" "x.txt", 0x800, "", "", ""},
      // Bit 11 on 932.
      {"cjk", 932, "日本語/テキスト.txt", 0x800, "",
       nihongo + "/\x83\x65\x83\x4C\x83\x58\x83\x67.txt", ""},
      {"halfwidth katakana", 932, "ｱ.txt", 0x800, "", "\xB1.txt", ""},
      {"fullwidth colon on 932", 932, "c\uFF1A" "x.txt", 0x800, "", "c\x81\x46x.txt", ""},
      {"latin on 932", 932, cafe8, 0x800, "", "", ""},
      {"yen sign", 932, "a¥..¥x.txt", 0x800, "", "", ""},
      // 表 is 0x95 0x5C: its second byte would read as a separator.
      {"trail byte backslash", 932, "表.txt", 0x800, "", "", ""},
      // No flag: byte for byte, whatever the bytes.
      {"unflagged latin-1", 1252, cafe, 0, "", cafe, ""},
      {"unflagged utf-8", 1252, cafe8, 0, "", cafe8, ""},
      {"unflagged shift-jis", 932, nihongo + ".txt", 0, "", nihongo + ".txt", ""},
      // The Unicode path field.
      {"field", 1252, "cafe.txt", 0, UnicodePath("cafe.txt", cafe8), cafe, ""},
      {"field after another", 932, "nihongo.txt", 0,
       kTimeField + UnicodePath("nihongo.txt", "日本語.txt"), nihongo + ".txt", ""},
      {"field crc mismatch", 1252, "cafe.txt", 0, UnicodePath("cafe.txt", cafe8, 1, 1), "cafe.txt", ""},
      {"field version 2", 1252, "cafe.txt", 0, UnicodePath("cafe.txt", cafe8, 2), "cafe.txt", ""},
      {"field past the area", 1252, "cafe.txt", 0,
       UnicodePath("cafe.txt", cafe8).substr(0, 10), "cafe.txt", ""},
      {"area shorter than a field head", 1252, "cafe.txt", 0, "\x75\x70\x05", "cafe.txt", ""},
      {"field unrepresentable", 1252, "nihongo.txt", 0, UnicodePath("nihongo.txt", "日本語.txt"), "", ""},
      {"field invalid utf-8", 1252, "x.txt", 0, UnicodePath("x.txt", "\xFF.txt"), "", ""},
      {"field empty name", 1252, "x.txt", 0, UnicodePath("x.txt", ""), "", ""},
      {"field unsafe", 1252, "good.txt", 0, UnicodePath("good.txt", "../evil.txt"), "",
       "Unsafe name in Zip file, unzip operation cancelled: ../evil.txt"},
      {"field 200 bytes", 1252, "x.txt", 0, UnicodePath("x.txt", a196 + ".txt"), a196 + ".txt", ""},
      {"field 201 bytes", 1252, "x.txt", 0, UnicodePath("x.txt", a196 + "a.txt"), "", ""},
      {"field 700 bytes", 1252, "x.txt", 0, UnicodePath("x.txt", std::string(700, 'b')), "", ""},
      // Bit 11 wins over a field.
      {"flag and field", 1252, cafe8, 0x800, UnicodePath(cafe8, "other.txt"), cafe, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CraftArchive a;
    a.entries.push_back({"first.txt", "first"});
    a.entries.push_back({c.name, "payload"});
    a.entries.back().flags = c.flags;
    a.entries.back().extra = c.extra;
    a.entries.back().method = 8;
    a.entries.push_back({"last.txt", "last"});
    WriteBytes(dir / "t.zip", BuildZip(a));
    CodePage page(c.page);
    RunOutcome r = RunArchive(dir / "t.zip", dir / "out");
    if (!c.written.empty()) {
      ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
      EXPECT_EQ(TreeOf({"first.txt", c.written, "last.txt"}), ListTree(dir / "out"));
      EXPECT_EQ("payload", ReadBytes(dir / "out" / c.written));
    } else {
      EXPECT_EQ(EXIT_FAILED, r.code);
      EXPECT_EQ(c.error.empty() ? Refusal(2) : c.error, FirstError(r));
      EXPECT_EQ(std::vector<std::string>{"first.txt"}, ListTree(dir / "out"));
    }
  }
}

// The position counts every local header, folders and skipped files too,
// and starts again at 1 in the next run.
TEST(Utf8Names, PositionCountsEveryEntry) {
  TempDir dir;
  CraftArchive a;
  a.entries.push_back({"d/", ""});
  a.entries.push_back({"d/a.txt", "a"});
  a.entries.push_back({"b.txt", "b"});
  a.entries.push_back({"日本語.txt", "x"});
  a.entries.back().flags = 0x800;
  WriteBytes(dir / "t.zip", BuildZip(a));
  WriteBytes(dir / "out" / "b.txt", "old");
  CodePage page(1252);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // No to every overwrite question (b.txt, then also d/a.txt in the
    // second run): skipped entries still count.
    RunOutcome r = RunArchive(dir / "t.zip", dir / "out", nullptr, {ANSWER_NO, ANSWER_NO});
    EXPECT_EQ(EXIT_FAILED, r.code);
    EXPECT_EQ(Refusal(4), FirstError(r));
    EXPECT_EQ("old", ReadBytes(dir / "out" / "b.txt"));
  }
}

// Whether the archive's local headers flag their non-ASCII names as UTF-8:
// 1 all of them, 0 none, -1 some.
int FlagsNonAsciiNames(const std::string& zip) {
  int flagged = 0, plain = 0;
  for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos && at + 30 <= zip.size();
       at = zip.find("PK\x03\x04", at + 4)) {
    auto u16 = [&](size_t i) { return static_cast<uint8_t>(zip[i]) | static_cast<uint8_t>(zip[i + 1]) << 8; };
    std::string name = zip.substr(at + 30, u16(at + 26));
    if (std::none_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; }))
      continue;
    (u16(at + 6) & 0x800 ? flagged : plain)++;
  }
  return plain == 0 ? 1 : flagged == 0 ? 0 : -1;
}

// Archives made by other tools from files with Latin-1 and CJK names. Python's
// zipfile and 7z set bit 11 for those names. Info-ZIP zip 3.0 sets it when
// the system has a UTF-8 locale it can use, and otherwise stores the same
// bytes unflagged (they then stay as they are); neither writes a Unicode
// path field on Linux.
TEST(Utf8Names, PeerArchivers) {
  struct Producer {
    const char* name;
    const char* tool;
    std::string command;  // run in the source folder, writes ../NAME.zip
  };
  const std::string py =
      "python3 -c \"import sys, zipfile, os\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for root, dirs, files in sorted(os.walk('.')):\n"
      "        for f in sorted(files): z.write(os.path.join(root, f)[2:])\" ";
  const Producer producers[] = {
      {"python", "python3", py + "../python.zip"},
      {"7z", "7z", "7z a -tzip -bd -bso0 ../7z.zip ."},
      {"zip", "zip", "LC_ALL=C.UTF-8 zip -q -r ../zip.zip ."},
  };
  // Source files, with what 1252 and 932 make of them (empty: refused).
  struct Set {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> on1252, on932;
  };
  const Set sets[] = {
      {"latin", {"café.txt", "straße/über.txt"},
       {"caf\xE9.txt", "stra\xDF" "e/\xFC" "ber.txt"}, {}},
      {"cjk", {"日本語.txt", "漢字/かな.txt"},
       {}, {"\x93\xFA\x96\x7B\x8C\xEA.txt", "\x8A\xBF\x8E\x9A/\x82\xA9\x82\xC8.txt"}},
  };
  for (const Producer& p : producers) {
    if (!HaveProgram(p.tool)) {
      ADD_FAILURE() << p.tool << " is not installed";
      continue;
    }
    for (const Set& s : sets) {
      TempDir dir;
      for (const std::string& f : s.files) WriteBytes(dir / "src" / f, "data of " + f);
      ASSERT_EQ(0, Shell("cd '" + (dir / "src").string() + "' && " + p.command)) << p.name;
      fs::path zip = dir / (std::string(p.name) + ".zip");
      const int flagged = FlagsNonAsciiNames(ReadBytes(zip));
      ASSERT_NE(-1, flagged) << p.name;
      if (p.name != std::string("zip")) {
        EXPECT_EQ(1, flagged) << p.name;
      }
      for (int page : {1252, 932}) {
        SCOPED_TRACE(std::string(p.name) + " " + s.what + " " + std::to_string(page));
        const std::vector<std::string>& converted = page == 1252 ? s.on1252 : s.on932;
        CodePage cp(page);
        fs::path out = dir / ("out" + std::to_string(page));
        RunOutcome r = RunArchive(zip, out);
        if (flagged && converted.empty()) {
          // The first entry already has a name the code page lacks.
          EXPECT_EQ(EXIT_FAILED, r.code);
          EXPECT_EQ(Refusal(1), FirstError(r));
          EXPECT_EQ(std::vector<std::string>{}, ListTree(out));
          continue;
        }
        ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
        const std::vector<std::string>& names = flagged ? converted : s.files;
        EXPECT_EQ(TreeOf(names), ListTree(out));
        for (size_t i = 0; i < names.size(); ++i)
          EXPECT_EQ("data of " + s.files[i], ReadBytes(out / names[i])) << names[i];
      }
    }
  }
}

}  // namespace
