#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace quorvi {

// Appends text as a diagnostic may show it: well-formed UTF-8 as it is, control bytes and bytes
// that are not well-formed UTF-8 as \xNN. A NUL would cut the message short (what() is a C
// string), a line break would split the one line that the host reads, and a stray byte would make
// the line unreadable as text. Shows at most the first `limit` bytes of the text, never half a
// character; returns whether the whole text was shown.
inline bool append_printable(std::string& out, std::string_view text, std::size_t limit) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned code = 0;
    std::size_t length = utf8_sequence_at(text, i, code);
    const bool escaped = length == 0 || code < 0x20 || code == 0x7F;
    if (escaped) length = 1;
    if (i + length > limit) return false;
    if (escaped) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const char* digits = "0123456789abcdef";
      out += {'\\', 'x', digits[byte >> 4], digits[byte & 0xF]};
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return true;
}

// A piece of input quoted in a message: whole when short, otherwise its first 60 bytes and "...",
// so that a 1 MB cell does not make a 1 MB diagnostic.
inline std::string excerpt(std::string_view text, std::size_t limit = 60) {
  std::string shown;
  if (!append_printable(shown, text, limit)) shown += "...";
  return shown;
}

// An excerpt in single quotes, as messages quote labels and cells. (Built by appending: g++ 12
// misreports "'" + text + "'" under -Wrestrict.)
inline std::string quoted_excerpt(std::string_view text) {
  std::string shown(1, '\'');
  if (!append_printable(shown, text, 60)) shown += "...";
  shown += '\'';
  return shown;
}

// The one exception type of the system. Its message says where the fault is (file, line, column,
// label or JSON path); only main() catches it, prints it as one line and exits non-zero. Whatever
// input the message carries (a path holding a cohort name, a label) is made printable here.
class Error : public std::runtime_error {
 public:
  explicit Error(std::string_view message) : std::runtime_error(printable(message)) {}

 private:
  static std::string printable(std::string_view message) {
    std::string shown;
    append_printable(shown, message, std::string::npos);
    return shown;
  }
};

// A diagnostic as the one line on standard error that the host reads: libraries' messages may span
// lines.
inline std::string one_line(std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return message;
}

}  // namespace quorvi
