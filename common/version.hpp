#pragma once

#include <string>

namespace quorvi {

// The release number, followed by the commit in parentheses when the build came from a git
// checkout: "0.7.0 (a1b2c3d)", or "0.7.0 (unknown commit)" where the build could not learn it.
std::string version_text();

}  // namespace quorvi
