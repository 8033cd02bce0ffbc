#include "tools/mksfx/names.h"

#include <cctype>

#include "tools/mksfx/common.h"

namespace mksfx {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, alone or before an extension and
// with trailing spaces: Windows opens the device instead of a file.
bool IsDeviceName(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  base = Upper(base);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
      base[3] >= '1' && base[3] <= '9')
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
    if (!component.empty() && IsDeviceName(component))
      return "names the Windows device \"" + component + "\"";
    start = end + 1;
  }
  return "";
}

}  // namespace mksfx
