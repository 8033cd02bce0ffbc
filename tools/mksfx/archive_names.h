// Rules for entry names: every name that goes into a self-extractor must
// land inside the unzip folder on Windows.
#pragma once
#include <string>
#include <vector>

namespace mksfx {

// Empty when the name is acceptable, otherwise the reason it is not.
// Both "/" and "\" count as separators, because the stub treats both so.
// The length is that of the stored bytes (at most NAME_LENGTH_MAX), which
// EntryNameRuleProblem leaves out: a name converted from a code page may
// come out longer in UTF-8 than it is stored, as the stub allows.
std::string EntryNameProblem(const std::string& name);
std::string EntryNameRuleProblem(const std::string& name);

// Names that Windows would take for one file: the same name twice, names
// that differ only in case (os::FoldCase), or a file whose name is also a
// folder of another entry's path. `names` are UTF-8 entry names, "/" or
// "\" between components, folders ending in one. Empty when there are none,
// otherwise what collides, for a message.
std::string NameCollision(const std::vector<std::string>& names);

// Whether the name holds bytes outside ASCII.
bool HasNonAscii(const std::string& name);

// Whether the bytes are well-formed UTF-8: shortest forms only, no UTF-16
// surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& name);

// A name or text for a message or a listing: line breaks as \r and \n,
// other control bytes and, unless `utf8`, every byte outside ASCII as \xNN.
std::string ShownName(const std::string& name, bool utf8);

}  // namespace mksfx
