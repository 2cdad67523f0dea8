#pragma once

// What a cell must hold where a step reads it as a number or as an alteration state, and the words
// that refuse it otherwise: the classifier's reduction and the generator's views read the same
// matrix, so they accept the same cells and name a bad one alike.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/number_format.hpp"
#include "common/where.hpp"
#include "table/labelled_table.hpp"

namespace quorvi {

inline constexpr std::string_view not_a_finite_number = "not a finite number";

// Why a cell holds no finite number, or nothing when it holds one. A text is no number here: a
// table typed cell by cell holds a text only where the field reads as no number.
inline std::optional<std::string> why_no_finite_number(const LabelledTable& table, std::size_t row,
                                                       std::size_t column) {
  switch (table.kind(row, column)) {
    case CellKind::Missing:
      return "empty cell where a number is required";
    case CellKind::Text:
      return quoted_excerpt(table.text(row, column)) + " is not a number";
    case CellKind::Number:
      break;
  }
  if (!std::isfinite(table.number(row, column))) return std::string(not_a_finite_number);
  return std::nullopt;
}

// The cell's alteration state: its number, or its text read as a number, truncated toward zero.
// A cell without a finite number, or beyond the range of a 64-bit integer, is refused.
inline std::int64_t alteration_state(const LabelledTable& table, std::size_t row,
                                     std::size_t column) {
  std::optional<double> value;
  if (table.kind(row, column) == CellKind::Number) value = table.number(row, column);
  if (table.kind(row, column) == CellKind::Text) value = parse_real(table.text(row, column));
  if (value) {
    if (const std::optional<std::int64_t> state = truncated_integer(*value)) return *state;
  }
  std::string why;
  if (!value) {
    why = *why_no_finite_number(table, row, column);
  } else if (!std::isfinite(*value)) {
    why = not_a_finite_number;
  } else {
    why = format_real(*value) + " is beyond the range of a 64-bit integer";
  }
  throw Error(where_what(cell_location(table, row, column), why));
}

}  // namespace quorvi
