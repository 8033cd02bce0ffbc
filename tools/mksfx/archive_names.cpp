#include "tools/mksfx/archive_names.h"

#include <cctype>
#include <cstdio>

#include "tools/mksfx/common.h"

namespace mksfx {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with the superscript digits 1,
// 2 and 3, which Windows reads as port numbers), alone or before an
// extension and with trailing spaces: Windows opens the device instead of
// a file.
bool IsDeviceName(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  base = Upper(base);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  const bool port = base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0;
  if (port && base.size() == 4 && base[3] >= '1' && base[3] <= '9') return true;
  // U+00B9, U+00B2, U+00B3 in UTF-8.
  if (port && (base.substr(3) == "\xC2\xB9" || base.substr(3) == "\xC2\xB2" || base.substr(3) == "\xC2\xB3"))
    return true;
  return false;
}

}  // namespace

std::string EntryNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.size() > MAX_NAME_BYTES)
    return "is " + std::to_string(name.size()) + " bytes long (at most " +
           std::to_string(MAX_NAME_BYTES) + ")";
  for (unsigned char c : name)
    if (c < 0x20) return "holds a control character";
  if (name[0] == '/' || name[0] == '\\') return "is absolute";
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return "has a drive letter";
  if (name.find(':') != std::string::npos) return "holds a \":\"";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    if (component == "..") return "has a \"..\" component";
    // Windows drops trailing dots and spaces from a name: ".. " would
    // become "..", and "..." nothing at all.
    size_t kept = component.find_last_not_of(". ");
    if (!component.empty() && component != "." && kept == std::string::npos)
      return "has a component made of dots and spaces only (\"" + component + "\")";
    // Such a component anywhere: the stub would not find the name Windows
    // makes of it, and a long path (\\?\) would keep it as it is.
    if (!component.empty() && component != "." && kept + 1 != component.size())
      return "has a component that ends in a dot or a space (\"" + component + "\")";
    if (!component.empty() && IsDeviceName(component))
      return "names the Windows device \"" + component + "\"";
    start = end + 1;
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
