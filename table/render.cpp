/*
 * Turns a LabelledTable into lines of aligned text. Every cell on show is formatted before the
 * first line goes out, because a column's width depends on its label and its widest shown cell.
 * The choice of rows comes first and the same list of indexes drives formatting, label width and
 * output. A table without rows takes a separate short path.
 */
#include "table/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvi {
namespace {

constexpr std::size_t kMaxRowsShown = 60;
constexpr std::size_t kRowsAtEachEnd = 5;

// Looks at all rows, hidden ones too, so a 2.5 in an unseen row makes a shown 1 print as 1.000000.
// Missing and text cells are passed over; a column without numbers counts as whole, which changes
// nothing for its cells.
bool column_is_whole(const LabelledTable& table, std::size_t column) {
  for (std::size_t r = 0; r < table.rows(); ++r) {
    if (table.kind(r, column) != CellKind::Number) continue;
    double v = table.number(r, column);
    if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) >= 1e15) return false;
  }
  return true;
}

std::string cell_text(const LabelledTable& table, std::size_t row, std::size_t column, bool whole) {
  char buffer[64];
  switch (table.kind(row, column)) {
    case CellKind::Missing:
      return "NaN";
    case CellKind::Text:
      return table.text(row, column);
    case CellKind::Number:
      std::snprintf(buffer, sizeof buffer, whole ? "%.0f" : "%.6f", table.number(row, column));
      return buffer;
  }
  return {};
}

std::vector<std::size_t> rows_to_show(std::size_t rows) {
  std::vector<std::size_t> shown;
  if (rows <= kMaxRowsShown) {
    for (std::size_t r = 0; r < rows; ++r) shown.push_back(r);
    return shown;
  }
  // More than 60 rows are certain here, so the two ends cannot overlap and the subtraction cannot
  // wrap: 61 rows give 0 to 4 and 56 to 60.
  for (std::size_t r = 0; r < kRowsAtEachEnd; ++r) shown.push_back(r);
  for (std::size_t r = rows - kRowsAtEachEnd; r < rows; ++r) shown.push_back(r);
  return shown;
}

void pad_left(std::string& line, const std::string& text, std::size_t width) {
  // The sizes are unsigned, so the comparison must come before the subtraction.
  line.append(width > text.size() ? width - text.size() : 0, ' ');
  line.append(text);
}

void render_empty(const LabelledTable& table, std::ostream& out) {
  out << "Empty table\nColumns: [";
  for (std::size_t c = 0; c < table.columns(); ++c) {
    out << (c ? ", " : "") << table.column_labels()[c];
  }
  out << "]\nIndex: []\n";
}

}  // namespace

void render_table(const LabelledTable& table, std::ostream& out) {
  if (table.rows() == 0) {
    render_empty(table, out);
    return;
  }
  const std::vector<std::size_t> shown = rows_to_show(table.rows());
  const bool shortened = shown.size() < table.rows();
  std::vector<std::vector<std::string>> cells(shown.size());
  std::vector<std::size_t> widths(table.columns());
  std::size_t label_width = table.index_name().size();
  for (std::size_t c = 0; c < table.columns(); ++c) {
    widths[c] = table.column_labels()[c].size();
    bool whole = column_is_whole(table, c);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // Columns are visited in order, so the cell pushed here is found again as cells[i][c].
      cells[i].push_back(cell_text(table, shown[i], c, whole));
      widths[c] = std::max(widths[c], cells[i].back().size());
    }
  }
  for (std::size_t r : shown) label_width = std::max(label_width, table.row_labels()[r].size());

  std::string line = table.index_name();
  line.append(label_width - table.index_name().size(), ' ');
  for (std::size_t c = 0; c < table.columns(); ++c) {
    line.append("  ");
    pad_left(line, table.column_labels()[c], widths[c]);
  }
  out << line << '\n';
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Index 5 is the first row of the tail, so the dots fall between the two ends.
    if (shortened && i == kRowsAtEachEnd) out << "...\n";
    const std::string& label = table.row_labels()[shown[i]];
    line = label;
    line.append(label_width - label.size(), ' ');
    for (std::size_t c = 0; c < table.columns(); ++c) {
      line.append("  ");
      pad_left(line, cells[i][c], widths[c]);
    }
    out << line << '\n';
  }
  if (shortened) out << "\n[" << table.rows() << " rows x " << table.columns() << " columns]\n";
}

}  // namespace quorvi
