// Names as Windows sees them, in the builder: the case folding that decides
// which names are one file, the collisions it finds, and the name that the
// stub writes for an entry (the UTF-8 flag, the Unicode path field, the
// ANSI and OEM code pages through the core's conversion).
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config.h"
#include "extract/name_rules.h"
#include "platform/host_user.h"
#include "tools/mksfx/archive_names.h"
#include "tools/mksfx/os.h"
#include "tools/mksfx/zip_records.h"

namespace mksfx {
namespace {

TEST(WindowsNames, FoldCaseAsTheFileSystemDoes) {
  struct Case {
    const char* name;
    const char* folded;
  } cases[] = {
      {"readme.TXT", "README.TXT"},
      {"\xC3\xA4pfel", "\xC3\x84PFEL"},          // a with umlaut
      {"\xD1\x8F\xD0\xB1", "\xD0\xAF\xD0\x91"},  // Cyrillic ya, be
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},  // sigma and final sigma
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},                                     // sharp s has no one-letter upper case
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},  // past the BMP: unchanged
      {"\xEF\xBD\x81", "\xEF\xBC\xA1"},          // fullwidth a
      {"1-2_3.~", "1-2_3.~"},
  };
  for (const Case& c : cases) EXPECT_EQ(os::FoldCase(c.name), c.folded) << c.name;
}

TEST(WindowsNames, CollisionsAndNamesThatAreApart) {
  struct Case {
    std::vector<std::string> names;
    const char* found;  // a part of the message, or "" for none
  } cases[] = {
      {{"README", "readme"}, "entries \"README\" and \"readme\" would be one file"},
      {{"a/b.txt", "A/B.TXT"}, "would be one file"},
      {{"x.txt", "x.txt"}, "entry \"x.txt\" is in the archive twice"},
      {{"docs", "Docs/a.txt"}, "entries \"docs\" and \"Docs/\" would be one name on Windows, a file and a folder"},
      {{"Docs/a.txt", "docs"}, "a file and a folder"},
      {{"dir\\f", "DIR/F"}, "would be one file"},
      {{"\xC3\xA4.txt", "\xC3\x84.txt"}, "would be one file"},
      // Folders may be named twice, in any case; so may their files' paths.
      {{"Docs/", "docs/", "DOCS/a.txt", "docs/b.txt"}, ""},
      {{"a/", "a/b/", "a/b/c.txt"}, ""},
      {{"stra\xC3\x9F"
        "e",
        "STRASSE"},
       ""},
      {{"a.txt", "a.txt.txt", "b/a.txt"}, ""},
  };
  for (const Case& c : cases) {
    const std::string found = NameCollision(c.names);
    if (*c.found)
      EXPECT_NE(found.find(c.found), std::string::npos) << found;
    else
      EXPECT_EQ(found, "") << c.names[0];
  }
}

// A Unicode path field (0x7075, version 1) for `stored` naming `name`.
Bytes UnicodePathField(const std::string& stored, const std::string& name, uint32_t version = 1) {
  Bytes b;
  Append16(b, 0x7075);
  Append16(b, uint32_t(5 + name.size()));
  b.push_back(uint8_t(version));
  Append32(b, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(stored.data()), uInt(stored.size()))));
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

TEST(WindowsNames, TheNameTheStubWrites) {
  const HostUserRecord saved = HostUser;
  HostUser.ansiCodePage = "CP1252";
  HostUser.oemCodePage = "CP437";
  const Bytes oemMark = {
      uint8_t(ENTRY_EXTRA_ID), uint8_t(ENTRY_EXTRA_ID >> 8), ENTRY_EXTRA_SIZE, 0, ENTRY_NAME_OEM, 0x20};
  const std::string coin437 = "M\x81nze.txt", coin1252 = "M\xFCnze.txt", coin = "M\xC3\xBCnze.txt";
  struct Case {
    const char* label;
    uint32_t flags;
    std::string stored;
    Bytes extra;
    std::string written;  // empty: refused, with `problem`
    const char* problem;
    bool fromField;
  } cases[] = {
      {"UTF-8 flag", 0x800, coin, {}, coin, "", false},
      {"UTF-8 flag, not UTF-8", 0x800, coin1252, {}, "", "is not valid UTF-8", false},
      {"UTF-8 flag, overlong slash",
       0x800,
       "a\xC0\xAF"
       "b",
       {},
       "",
       "is not valid UTF-8",
       false},
      {"ANSI", 0, coin1252, {}, coin, "", false},
      {"OEM by the builder's mark", 0, coin437, oemMark, coin, "", false},
      {"ANSI byte the page lacks", 0, coin437, {}, "", "is not valid in the ANSI code page (CP1252)", false},
      {"Unicode path field", 0, "readme.txt", UnicodePathField("readme.txt", "setup.exe"), "setup.exe", "", true},
      {"field for another name", 0, "readme.txt", UnicodePathField("other", "setup.exe"), "readme.txt", "", false},
      {"field of another version", 0, "readme.txt", UnicodePathField("readme.txt", "setup.exe", 2), "readme.txt", "",
       false},
      {"field under the UTF-8 flag", 0x800, "readme.txt", UnicodePathField("readme.txt", "setup.exe"), "readme.txt", "",
       false},
      {"field over 200 bytes", 0, "x", UnicodePathField("x", std::string(201, 'n')), "", "is 201 bytes long", true},
      {"field not UTF-8", 0, "x", UnicodePathField("x", "\xFF"), "", "is not valid UTF-8", true},
  };
  for (const Case& c : cases) {
    const WrittenName w = EntryWrittenName(c.flags, c.stored, c.extra);
    EXPECT_EQ(w.text, c.written) << c.label;
    EXPECT_NE(w.problem.find(c.problem), std::string::npos) << c.label << ": " << w.problem;
    EXPECT_EQ(w.problem.empty(), !*c.problem) << c.label;
    EXPECT_EQ(w.fromUnicodeField, c.fromField) << c.label;
  }
  // The stub holds a stored name to 200 bytes, whatever its length once
  // converted: 200 euro signs in code page 1252 are 600 bytes of UTF-8.
  LocalRecord euros;
  euros.name = std::string(NAME_LENGTH_MAX, '\x80');
  EXPECT_NO_THROW(CheckWrittenName(euros, "t.zip"));
  euros.name += '\x80';
  EXPECT_THROW(CheckWrittenName(euros, "t.zip"), Failure);
  HostUser = saved;
}

}  // namespace
}  // namespace mksfx
