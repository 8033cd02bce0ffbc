// Rules for entry names: every name that goes into a self-extractor must
// land inside the unzip folder on Windows.
#pragma once
#include <string>

namespace mksfx {

// Empty when the name is acceptable, otherwise the reason it is not.
// Both "/" and "\" count as separators, because the stub treats both so.
std::string EntryNameProblem(const std::string& name);

}  // namespace mksfx
