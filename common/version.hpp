#pragma once

#include <string>

namespace quorvi {

// The release number, followed by the commit in parentheses when the build came from a git
// checkout: "0.6.0 (a1b2c3d)", or "0.6.0" from a source archive.
std::string version_text();

}  // namespace quorvi
