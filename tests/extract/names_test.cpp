// Entry names into UTF-8 and the name rules that apply to the result. Bit
// 11 and the Unicode path extra field (0x7075) mark a name as UTF-8, which
// is checked and kept as it is, whatever the code page; any other name is
// read in the ANSI code page (1252, 932 or 949 here), or in the OEM one
// where the builder's own field marks it so, and turned into UTF-8 once. A name that cannot be read is refused with the entry's position,
// one that the path rules refuse with the unsafe-name message, and nothing
// of it is written. The rules see the name also as a program that reads it
// through the code page would: the best-fit look-alikes of "\", "/", ":",
// "." and the blank. Archives come from crafted fixtures and from Python's
// zipfile, 7z and Info-ZIP zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "extract/paths.h"
#include "platform/host_user.h"
#include "platform/platform.h"
#include "extract_support.h"

namespace {

// Stand-ins for the code pages' best-fit tables: the characters that
// WideCharToMultiByte turns into ASCII look-alikes (a sample, as read from
// the tables that Wine carries for these code pages).
char BestFit1252(uint32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char>(c - 0xFEE0);  // fullwidth forms
  switch (c) {
    case 0x2216: return '\\';  // set minus
    case 0x2044:
    case 0x2215: return '/';  // fraction and division slash
    case 0x0589:
    case 0x2236: return ':';  // Armenian full stop, ratio
    case 0x2000:
    case 0x2003:
    case 0x3000: return ' ';  // en quad, em space, ideographic space
    case 0x2081: return '1';  // subscript one
    default: return 0;
  }
}
char BestFit932(uint32_t c) {
  switch (c) {
    case 0x00A5: return '\\';  // yen sign: the byte 0x5C
    case 0x00B9: return '1';   // superscript one
    case 0x00D6: return 'O';   // O with diaeresis
    default: return 0;
  }
}
char BestFit949(uint32_t c) { return c == 0x20A9 ? '\\' : 0; }  // won sign: the byte 0x5C

// The run sees the ANSI code page of a Windows system set to `page`.
struct CodePage {
  explicit CodePage(int page) {
    HostUser.ansiCodePage = page == 932 ? "CP932" : page == 949 ? "CP949" : "CP1252";
    // The OEM code page that goes with it (437 with 1252).
    HostUser.oemCodePage = page == 932 ? "CP932" : page == 949 ? "CP949" : "CP437";
    HostUser.bestFit = page == 932 ? BestFit932 : page == 949 ? BestFit949 : BestFit1252;
  }
  SavedHostUser saved;  // taken before the constructor's body runs
};

std::string Refusal(int position) {
  return "Name of entry " + std::to_string(position) +
         " in Zip file cannot be represented on this system, unzip operation cancelled.";
}
std::string Unsafe(const std::string& name) { return "Unsafe name in Zip file, unzip operation cancelled: " + name; }

// A Unicode path extra field made for the stored name `stored`.
std::string UnicodePath(const std::string& stored, const std::string& utf8, int version = 1, uint32_t crcXor = 0) {
  std::string body = std::string(1, static_cast<char>(version)) + Le32(Crc32Of(stored) ^ crcXor) + utf8;
  return "\x75\x70" + Le16(static_cast<uint32_t>(body.size())) + body;
}
// The builder's own field, marking the stored name as in the OEM code page
// (an archive made on DOS or Windows); `size` other than 2 for a damaged one.
std::string OemMark(uint32_t size = 2) { return "\x54\x74" + Le16(size) + std::string("\x01\x00", 2).substr(0, size); }
// An extended timestamp field, as Info-ZIP writes before others.
const std::string kTimeField = std::string("UT\x05\x00\x03", 5) + Le32(0x5F000000);

// The tree that the names leave: every folder on the way, then the name.
std::vector<std::string> TreeOf(const std::vector<std::string>& names) {
  std::set<std::string> all;
  for (const std::string& n : names) {
    for (size_t at = n.find('/'); at != std::string::npos; at = n.find('/', at + 1)) all.insert(n.substr(0, at + 1));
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
  std::string written;  // the file name on disk (UTF-8); empty: refused
  std::string error;    // the refusal when not the one of the position
};

// Each case is the second of three entries: the first stays, and a refusal
// writes nothing of the case's entry and ends the run before the third.
TEST(Utf8Names, ConvertedRefusedOrKept) {
  const std::string cafe = "caf\xE9.txt", cafe8 = "café.txt";
  const std::string nihongo = "\x93\xFA\x96\x7B\x8C\xEA";  // 日本語 in 932
  const std::string a196 = std::string(196, 'a');
  const Case cases[] = {
      // Bit 11: the name as it is, on any code page.
      {"latin", 1252, cafe8, 0x800, "", cafe8, ""},
      {"latin with folder", 1252, "über/straße.txt", 0x800, "", "über/straße.txt", ""},
      {"euro sign", 1252, "€.txt", 0x800, "", "€.txt", ""},
      {"greek", 1252, "αβγ/δ.txt", 0x800, "", "αβγ/δ.txt", ""},
      {"cyrillic", 932, "Привет.txt", 0x800, "", "Привет.txt", ""},
      {"cjk on 1252", 1252, "日本語/テキスト.txt", 0x800, "", "日本語/テキスト.txt", ""},
      {"emoji", 1252, "\xF0\x9F\x98\x80.txt", 0x800, "", "\xF0\x9F\x98\x80.txt", ""},
      {"latin on 932", 932, cafe8, 0x800, "", cafe8, ""},
      // 表 is 0x95 0x5C in 932, a second byte that reads as "\" there; in
      // UTF-8 it is one character like any other.
      {"kanji with a backslash byte", 932, "表.txt", 0x800, "", "表.txt", ""},
      {"latin-1 bytes flagged", 1252, cafe, 0x800, "", "", ""},
      {"overlong slash", 1252, "a\xC0\xAF..\xC0\xAFx.txt", 0x800, "", "", ""},
      {"surrogate", 1252, "a\xED\xA0\x80.txt", 0x800, "", "", ""},
      {"past U+10FFFF", 1252, "a\xF4\x90\x80\x80.txt", 0x800, "", "", ""},
      {"truncated sequence", 1252, "ab\xE6\x97", 0x800, "", "", ""},
      // Without the flag: the bytes in the code page, into UTF-8.
      {"unflagged latin-1", 1252, cafe, 0, "", cafe8, ""},
      {"unflagged utf-8 read as 1252", 1252, cafe8, 0, "", "cafÃ©.txt", ""},
      {"unflagged shift-jis", 932, nihongo + ".txt", 0, "", "日本語.txt", ""},
      {"unflagged backslash byte", 932, "\x95\x5C.txt", 0, "", "表.txt", ""},
      {"unflagged lead byte alone", 932, "a\x81.txt", 0, "", "", ""},
      {"unflagged ascii", 932, "plain.txt", 0, "", "plain.txt", ""},
      // The Unicode path field.
      {"field", 1252, "cafe.txt", 0, UnicodePath("cafe.txt", cafe8), cafe8, ""},
      {"field after another", 932, "nihongo.txt", 0, kTimeField + UnicodePath("nihongo.txt", "日本語.txt"),
       "日本語.txt", ""},
      {"field cjk on 1252", 1252, "nihongo.txt", 0, UnicodePath("nihongo.txt", "日本語.txt"), "日本語.txt", ""},
      {"field crc mismatch", 1252, "cafe.txt", 0, UnicodePath("cafe.txt", cafe8, 1, 1), "cafe.txt", ""},
      {"field crc mismatch, stored name read", 1252, cafe, 0, UnicodePath(cafe, "x.txt", 1, 1), cafe8, ""},
      {"field version 2", 1252, "cafe.txt", 0, UnicodePath("cafe.txt", cafe8, 2), "cafe.txt", ""},
      {"field past the area", 1252, "cafe.txt", 0, UnicodePath("cafe.txt", cafe8).substr(0, 10), "cafe.txt", ""},
      {"area shorter than a field head", 1252, "cafe.txt", 0, "\x75\x70\x05", "cafe.txt", ""},
      {"field invalid utf-8", 1252, "x.txt", 0, UnicodePath("x.txt", "\xFF.txt"), "", ""},
      {"field empty name", 1252, "x.txt", 0, UnicodePath("x.txt", ""), "", ""},
      {"field unsafe", 1252, "good.txt", 0, UnicodePath("good.txt", "../evil.txt"), "", Unsafe("../evil.txt")},
      {"field 200 bytes", 1252, "x.txt", 0, UnicodePath("x.txt", a196 + ".txt"), a196 + ".txt", ""},
      {"field 201 bytes", 1252, "x.txt", 0, UnicodePath("x.txt", a196 + "a.txt"), "", ""},
      {"field 700 bytes", 1252, "x.txt", 0, UnicodePath("x.txt", std::string(700, 'b')), "", ""},
      // Bit 11 wins over a field.
      {"flag and field", 1252, cafe8, 0x800, UnicodePath(cafe8, "other.txt"), cafe8, ""},
      // Names marked by the builder as in the OEM code page (437 beside
      // 1252): read there, where unmarked bytes read in the ANSI one.
      {"oem u umlaut", 1252, "M\x81nze.txt", 0, OemMark(), "Münze.txt", ""},
      {"oem e acute after another", 1252, "caf\x82.txt", 0, kTimeField + OemMark(), cafe8, ""},
      {"oem byte unmarked", 1252, "caf\x82.txt", 0, "", "caf\u201A.txt", ""},
      {"oem mark too short", 1252, "caf\x82.txt", 0, OemMark(1), "caf\u201A.txt", ""},
      {"oem mark, flag wins", 1252, cafe8, 0x800, OemMark(), cafe8, ""},
      {"oem mark, field wins", 1252, "caf\x82.txt", 0, OemMark() + UnicodePath("caf\x82.txt", "other.txt"), "other.txt",
       ""},
      {"oem shift-jis", 932, nihongo + ".txt", 0, OemMark(), "日本語.txt", ""},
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

// The rules on the UTF-8 name, and on the name as a program that reads it
// through the ANSI code page sees it: a look-alike that turns into a
// separator is refused wherever it stands, one that turns into a ":", a
// dot, a blank or a letter when the result breaks a rule.
TEST(Utf8Names, NameRules) {
  struct Rule {
    const char* name;
    int page;
    bool unsafe;
  };
  const Rule rules[] = {
      // Devices with the superscript digits, which Windows itself reads as
      // ports, on every code page.
      {"COM\u00B9", 1252, true},
      {"com\u00B2.txt", 1252, true},
      {"sub/LPT\u00B3 .log", 949, true},
      {"COM\u00B9x", 1252, false},
      {"COM\u00B4", 1252, false},
      {"CONOU", 1252, false},
      // Trailing dots and blanks, which Windows drops and a \\?\ path keeps.
      {"file.", 1252, true},
      {"dir./x.txt", 1252, true},
      {"name ", 1252, true},
      {"a/ /b", 1252, true},
      {"./x.txt", 1252, false},
      {".x", 1252, false},
      // Look-alikes of "\" and "/": a separator in the code page's form.
      {"a\uFF3Cb.txt", 1252, true},
      {"a\uFF0Fb.txt", 1252, true},
      {"a\u2215b.txt", 1252, true},
      {"a\u2216b.txt", 1252, true},
      {"a\u2044b.txt", 1252, true},
      {"..\u2216up.txt", 1252, true},
      {"a\u00A5b.txt", 932, true},
      {"a\u20A9b.txt", 949, true},
      // ... but not in a code page that has a form of its own for them.
      {"a\uFF3Cb.txt", 932, false},
      {"a\u00A5b.txt", 1252, false},
      {"a\u20A9b.txt", 1252, false},
      // Look-alikes of ":", ".", the blank and of letters and digits.
      {"c\uFF1Ax.txt", 1252, true},
      {"c\u2236x.txt", 1252, true},
      {"c\u0589x.txt", 1252, true},
      {"\uFF0E\uFF0E/up.txt", 1252, true},
      {"file\uFF0E", 1252, true},
      {"a\u3000", 1252, true},
      {"\uFF23\uFF2F\uFF2E.txt", 1252, true},
      {"COM\u2081", 1252, true},
      {"COM\u00B9", 932, true},
      {"C\u00D6N.txt", 932, true},
      {"C\u00D6N.txt", 1252, false},
      {"a\uFF0Eb.txt", 1252, false},
      {"a\u3000b.txt", 1252, false},
      {"c\uFF1Ax.txt", 932, false},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(std::string(r.name) + " on " + std::to_string(r.page));
    CodePage page(r.page);
    EXPECT_EQ(r.unsafe, IsUnsafeEntryName(r.name) != 0);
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
  a.entries.push_back({"\xFF.txt", "x"});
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
    if (std::none_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) continue;
    (u16(at + 6) & 0x800 ? flagged : plain)++;
  }
  return plain == 0 ? 1 : flagged == 0 ? 0 : -1;
}

// Archives made by other tools from files with Greek, Cyrillic, CJK and
// emoji names: Python's zipfile and 7z set bit 11 for them, and the names
// come out exactly as made, on either code page. Info-ZIP zip 3.0 sets the
// bit when the system has a UTF-8 locale it can use; without one it stores
// the bytes unflagged, which are read in the code page (the table above
// covers that reading), and it writes no Unicode path field on Linux.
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
  const std::vector<std::string> files = {
      "café.txt",      "straße/über.txt",           "Ελληνικά.txt", "Кириллица/файл.txt", "日本語.txt",
      "漢字/かな.txt", "\xF0\x9F\x98\x80 smile.txt"};
  for (const Producer& p : producers) {
    SCOPED_TRACE(p.name);
    if (!HaveProgram(p.tool)) {
      ADD_FAILURE() << p.tool << " is not installed";
      continue;
    }
    TempDir dir;
    for (const std::string& f : files) WriteBytes(dir / "src" / f, "data of " + f);
    ASSERT_EQ(0, Shell("cd '" + (dir / "src").string() + "' && " + p.command));
    fs::path zip = dir / (std::string(p.name) + ".zip");
    const int flagged = FlagsNonAsciiNames(ReadBytes(zip));
    ASSERT_NE(-1, flagged);
    if (p.name != std::string("zip")) {
      EXPECT_EQ(1, flagged);
    }
    if (!flagged) continue;
    for (int page : {1252, 932}) {
      SCOPED_TRACE(page);
      CodePage cp(page);
      fs::path out = dir / ("out" + std::to_string(page));
      RunOutcome r = RunArchive(zip, out);
      ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
      EXPECT_EQ(TreeOf(files), ListTree(out));
      for (const std::string& f : files) EXPECT_EQ("data of " + f, ReadBytes(out / f)) << f;
    }
  }
}

}  // namespace
