#include "tools/mksfx/archive_names.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "extract/name_rules.h"
#include "tools/mksfx/common.h"
#include "tools/mksfx/os.h"

namespace mksfx {

std::string EntryNameProblem(const std::string& name) {
  if (name.size() > MAX_NAME_BYTES)
    return "is " + std::to_string(name.size()) + " bytes long (at most " + std::to_string(MAX_NAME_BYTES) + ")";
  return EntryNameRuleProblem(name);
}

std::string EntryNameRuleProblem(const std::string& name) {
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

std::string NameCollision(const std::vector<std::string>& names) {
  struct Seen {
    std::string name;  // as the entry has it (for an implied folder, its path)
    bool folder;
  };
  std::map<std::string, Seen> seen;
  auto quoted = [](const Seen& s) { return "\"" + s.name + (s.folder ? "/" : "") + "\""; };
  // Registers one path; false (with `why`) when Windows would take it for
  // another already there.
  std::string why;
  auto add = [&](const std::string& path, bool folder) {
    auto at = seen.emplace(os::FoldCase(path), Seen{path, folder});
    const Seen& had = at.first->second;
    if (at.second || (had.folder && folder)) return true;
    if (!had.folder && !folder && had.name == path)
      why = "entry \"" + path + "\" is in the archive twice; the second would overwrite the first";
    else if (!had.folder && !folder)
      why = "entries " + quoted(had) + " and " + quoted(Seen{path, folder}) +
            " would be one file on Windows, which does not tell names apart by case; rename one of them";
    else
      why = "entries " + quoted(had) + " and " + quoted(Seen{path, folder}) +
            " would be one name on Windows, a file and a folder; rename one of them";
    return false;
  };
  for (std::string name : names) {
    std::replace(name.begin(), name.end(), '\\', '/');
    const bool folder = !name.empty() && name.back() == '/';
    while (!name.empty() && name.back() == '/') name.pop_back();
    // Every folder on the way is made as a folder.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      if (!add(name.substr(0, slash), true)) return why;
    if (!name.empty() && !add(name, folder)) return why;
  }
  return "";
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
