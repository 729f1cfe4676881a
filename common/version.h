// The version a program reports: the project's version and the commit it
// was built from.
#pragma once

#include <string>

namespace common {

// version_text: "PROGRAM VERSION (commit ID)\n", ID the commit the build was
// made from ("unknown" outside a git checkout; "+" after it when the tree
// had changes not committed).
std::string version_text(const std::string& program);

}  // namespace common
