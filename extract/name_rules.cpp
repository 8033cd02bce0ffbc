#include "extract/name_rules.h"

#include "extract/text.h"
#include "platform/platform.h"

const char* const kNameRuleTexts[NAME_RULE_COUNT] = {
    "",
    "is empty",
    "holds a control character",
    "holds a character that Windows does not allow in a name (< > \" | ? *)",
    "is absolute",
    "has a drive letter",
    "holds a \":\"",
    "has a \"..\" component",
    "has a component made of dots and spaces only",
    "has a component that ends in a dot or a space",
    "names the Windows device",
    "holds a character that the Windows code page turns into a separator",
};

static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Whether the component [p, end) names a device: the part before the first
// "." with trailing blanks removed is one of the reserved names.
static bool IsDeviceName(const char* p, const char* end) {
  const char* stop = p;
  while (stop < end && *stop != '.') ++stop;
  while (stop > p && stop[-1] == ' ') --stop;
  char word[8] = {};  // ends with a NUL: at most 7 bytes are taken
  uint32_t n = static_cast<uint32_t>(stop - p);
  // cppcheck-suppress knownConditionTrueFalse ; it loses track of stop - p
  if (n < 3 || n > 7) return false;
  for (uint32_t i = 0; i < n; ++i) word[i] = Upper(p[i]);
  // A port number, 1 to 9, stands as "1" in the list below. Windows reads
  // the superscript digits 1, 2 and 3 (U+00B9, U+00B2, U+00B3: 0xC2 and one
  // byte in UTF-8) as port numbers too.
  if (n == 4 && word[3] >= '1' && word[3] <= '9') word[3] = '1';
  if (n == 5 && word[3] == '\xC2' && (word[4] == '\xB9' || word[4] == '\xB2' || word[4] == '\xB3')) {
    word[3] = '1';
    word[4] = 0;
  }
  static const char kDevices[] = "CON\0PRN\0AUX\0NUL\0COM1\0LPT1\0CONIN$\0CONOUT$\0";
  for (const char* d = kDevices; *d; d += TextLength(d) + 1) {
    uint32_t i = 0;
    while (word[i] && word[i] == d[i]) ++i;
    if (word[i] == d[i]) return true;
  }
  return false;
}

// The characters that Windows refuses in a name, besides the separators
// and ":", which rules of their own look at.
static bool IsForbidden(char c) {
  for (const char* f = "<>\"|?*"; *f; ++f)
    if (c == *f) return true;
  return false;
}

NameRule BrokenNameRule(const char* name, NamePart* part, bool characters) {
  if (!name[0]) return NAME_EMPTY;
  bool colon = false, forbidden = false;
  for (const char* p = name; *p; ++p) {
    if (static_cast<uint8_t>(*p) < 0x20) return NAME_CONTROL_CHARACTER;
    colon |= *p == ':';
    forbidden |= characters && IsForbidden(*p);
  }
  if (forbidden) return NAME_FORBIDDEN_CHARACTER;
  // A leading separator also covers a name of only separators.
  if (IsSeparator(name[0])) return NAME_ABSOLUTE;
  if (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':') return NAME_DRIVE_LETTER;
  if (colon) return NAME_COLON;
  for (const char* p = name; *p;) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    const uint32_t n = static_cast<uint32_t>(end - p);
    if (part) *part = {static_cast<uint32_t>(p - name), n};
    // A lone "." is a step that the path code drops; an empty component
    // (a doubled separator) is dropped too.
    if (n && !(n == 1 && *p == '.')) {
      const char* kept = end;  // one past the last byte that is no dot or blank
      while (kept > p && (kept[-1] == '.' || kept[-1] == ' ')) --kept;
      if (n == 2 && p[0] == '.' && p[1] == '.') return NAME_PARENT_COMPONENT;
      if (kept == p) return NAME_DOTS_AND_BLANKS_ONLY;
      if (kept != end) return NAME_TRAILING_DOT_OR_BLANK;
      if (IsDeviceName(p, end)) return NAME_DEVICE;
    }
    p = *end ? end + 1 : end;
  }
  return NAME_RULES_KEPT;
}

NameRule BrokenEntryNameRule(const char* name) {
  NameRule rule = BrokenNameRule(name);
  if (rule != NAME_RULES_KEPT) return rule;
  char folded[NAME_FOLD_SIZE];
  TextCopy(folded, name);
  if (FoldBestFit(folded)) return NAME_LOOKALIKE_SEPARATOR;
  return BrokenNameRule(folded, nullptr, false);
}
