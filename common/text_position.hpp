#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvi {

// "line:column" of a byte offset in a JSON text, both counted from 1. Only a line feed ends a line
// there (a carriage return is white space like any other), and a column counts bytes, so a
// position can be found again with any editor that shows byte columns.
inline std::string line_and_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace quorvi
