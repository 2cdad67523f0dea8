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
// UTF-8 character) and "...", so that a 1 MB cell does not make a 1 MB diagnostic. Control bytes
// are shown as \xNN: a NUL would cut the message short (what() is a C string), a line break would
// split the one line that the host reads.
inline std::string excerpt(std::string_view text, std::size_t limit = 60) {
  std::size_t cut = text.size();
  if (cut > limit) {
    cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string shown;
  for (char c : text.substr(0, cut)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      const char* digits = "0123456789abcdef";
      shown += {'\\', 'x', digits[byte >> 4], digits[byte & 0xF]};
    } else {
      shown.push_back(c);
    }
  }
  return cut < text.size() ? shown + "..." : shown;
}

// A diagnostic as the one line on standard error that the host reads: libraries' messages may span
// lines.
inline std::string one_line(std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return message;
}

}  // namespace quorvi
