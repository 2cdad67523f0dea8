#include "json_io/code_units.hpp"

#include "common/utf8.hpp"

namespace quorvi::json_text {

Unit unit_at(std::string_view bytes, std::size_t i) {
  unsigned code = 0;
  if (std::size_t length = utf8_sequence_at(bytes, i, code)) return {code, length};
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  if (byte(i) == 0xED && i + 2 < bytes.size() && (byte(i + 1) & 0xE0) == 0xA0 &&
      (byte(i + 2) & 0xC0) == 0x80) {
    return {0xD000u | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu), 3};
  }
  return {0xDC00u + byte(i), 1};
}

void append_code_point(std::string& out, unsigned code) {
  auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

// A sequence that starts inside the run cannot reach past it: what follows a run is ASCII or the
// first byte of a unit, never a continuation byte, so looking at the run alone decides.
void append_escaped_bytes(std::string& out, std::string_view bytes) {
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const auto byte = static_cast<unsigned char>(bytes[k]);
    if (unit_at(bytes, k).length > 1) {
      append_code_point(out, 0xDC00u + byte);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
}

}  // namespace quorvi::json_text
