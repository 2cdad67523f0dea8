#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvi {

// The one exception type of the system. Its message says where the fault is (file, line, column,
// label or JSON path); only main() catches it, prints it as one line and exits non-zero.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A piece of input quoted in a message: whole when short, otherwise its first bytes (never half a
// UTF-8 character) and "...", so that a 1 MB cell does not make a 1 MB diagnostic.
inline std::string excerpt(std::string_view text, std::size_t limit = 60) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace quorvi
