#include "tools/mksfx/archive_names.h"

#include <cstdio>

#include "extract/name_rules.h"
#include "tools/mksfx/common.h"

namespace mksfx {

std::string EntryNameProblem(const std::string& name) {
  if (name.size() > MAX_NAME_BYTES)
    return "is " + std::to_string(name.size()) + " bytes long (at most " + std::to_string(MAX_NAME_BYTES) + ")";
  // A NUL inside would end the name for the stub: it is a control character.
  if (name.find('\0') != std::string::npos) return kNameRuleTexts[NAME_CONTROL_CHARACTER];
  NamePart part = {0, 0};
  const NameRule rule = BrokenNameRule(name.c_str(), &part);
  const std::string component = name.substr(part.start, part.length);
  switch (rule) {
    case NAME_RULES_KEPT: return "";
    case NAME_DOTS_AND_BLANKS_ONLY:
    case NAME_TRAILING_DOT_OR_BLANK: return std::string(kNameRuleTexts[rule]) + " (\"" + component + "\")";
    case NAME_DEVICE: return std::string(kNameRuleTexts[rule]) + " \"" + component + "\"";
    default: return kNameRuleTexts[rule];
  }
}

bool HasNonAscii(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return true;
  return false;
}

bool IsUtf8(const std::string& name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  size_t n = name.size();
  for (size_t i = 0; i < n;) {
    unsigned c = p[i];
    size_t length;
    uint32_t min;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;  // a continuation byte first, or 0xF8 and above
    }
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string ShownName(const std::string& name, bool utf8) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace mksfx
