#pragma once

#include <cstddef>
#include <string_view>

namespace quorvi {

// Length of the well-formed UTF-8 sequence that starts at text[i] (1 for ASCII), or 0 when none
// does: a stray continuation byte, a truncated or overlong sequence, an encoded surrogate, or a
// value beyond U+10FFFF. The character goes to `code`.
inline std::size_t utf8_sequence_at(std::string_view text, std::size_t i, unsigned& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  const std::size_t length = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : (lead >= 0xC2 ? 2 : 0));
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  code = lead & (0xFFu >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  static constexpr unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Why the text looks like UTF-16 rather than UTF-8, for a message that can say how to fix it; empty
// when it does not. A spreadsheet program's "Unicode text" is UTF-16: it begins with a byte-order
// mark, or, without one, holds a NUL byte beside nearly every ASCII character, which UTF-8 text
// never does. A single NUL among the first bytes is a fault of its own (a stray byte in a cell),
// so it takes two.
inline std::string_view utf16_sign(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    return "it begins with a UTF-16 byte-order mark";
  }
  constexpr std::size_t kFirstBytes = 64;
  const std::string_view first = text.substr(0, kFirstBytes);
  std::size_t nuls = 0;
  for (char c : first) nuls += c == '\0';
  return nuls >= 2 ? "NUL bytes among its first bytes" : "";
}

}  // namespace quorvi
