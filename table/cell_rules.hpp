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
#include "table/tsv.hpp"

namespace quorvi {

inline constexpr std::string_view not_a_finite_number = "not a finite number";

// Whether a cell's text is meant as a missing value: a marker that a table reader takes for one
// ("NA", "NaN", "N/A", "null" ...), any spelling of NaN, or NA in any case. Such a cell is named
// as what it is, where "empty cell" or "not a number" would send the user looking for the wrong
// fault.
inline bool marks_missing_value(std::string_view text) {
  if (is_missing_marker(text)) return true;
  if (const std::optional<double> number = parse_real(text); number && std::isnan(*number)) {
    return true;
  }
  return text.size() == 2 && (text[0] == 'N' || text[0] == 'n') &&
         (text[1] == 'A' || text[1] == 'a');
}

inline std::string missing_value_marker_where_a_number_is_required(std::string_view text) {
  return "the missing-value marker " + quoted_excerpt(text) + " where a number is required";
}

// Why a cell holds no finite number, or nothing when it holds one. A text is no number here: a
// table typed cell by cell holds a text only where the field reads as no number.
inline std::optional<std::string> why_no_finite_number(const LabelledTable& table, std::size_t row,
                                                       std::size_t column) {
  switch (table.kind(row, column)) {
    case CellKind::Missing:
      return "empty cell where a number is required";
    case CellKind::Text:
      if (marks_missing_value(table.text(row, column))) {
        return missing_value_marker_where_a_number_is_required(table.text(row, column));
      }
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
  if (table.kind(row, column) == CellKind::Text && !marks_missing_value(table.text(row, column))) {
    value = parse_real(table.text(row, column));
  }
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
