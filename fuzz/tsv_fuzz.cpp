// The tab-separated reader on arbitrary bytes. Any input either reads or fails with our error;
// a table that reads is written and read back to the same table, and renders without fault.
#include <cmath>
#include <cstdint>
#include <sstream>

#include "common/error.hpp"
#include "fuzz_support.hpp"
#include "table/render.hpp"
#include "table/tsv.hpp"

namespace {

bool same_cell(const quorvi::LabelledTable& a, const quorvi::LabelledTable& b, std::size_t r,
               std::size_t c) {
  if (a.kind(r, c) != b.kind(r, c)) return false;
  if (a.kind(r, c) == quorvi::CellKind::Number) {
    double x = a.number(r, c), y = b.number(r, c);
    return x == y && std::signbit(x) == std::signbit(y);
  }
  return a.kind(r, c) != quorvi::CellKind::Text || a.text(r, c) == b.text(r, c);
}

bool same_cells(const quorvi::LabelledTable& a, const quorvi::LabelledTable& b) {
  for (std::size_t r = 0; r < a.rows(); ++r) {
    for (std::size_t c = 0; c < a.columns(); ++c) {
      if (!same_cell(a, b, r, c)) return false;
    }
  }
  return true;
}

// Typed as a whole, a column reads as it does cell by cell unless one of its cells reads as a
// text; then it holds no number, and the cells that were texts are the same texts.
bool whole_columns_agree(const quorvi::LabelledTable& cells, const quorvi::LabelledTable& whole) {
  using quorvi::CellKind;
  for (std::size_t c = 0; c < cells.columns(); ++c) {
    bool any_text = false;
    for (std::size_t r = 0; r < cells.rows(); ++r) any_text |= cells.kind(r, c) == CellKind::Text;
    for (std::size_t r = 0; r < cells.rows(); ++r) {
      const bool text = cells.kind(r, c) == CellKind::Text;
      if (!any_text || text ? !same_cell(cells, whole, r, c)
                            : whole.kind(r, c) == CellKind::Number) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quorvi::LabelledTable table;
  try {
    table = quorvi::parse_tsv(text, {.source_name = "input.tsv"});
  } catch (const quorvi::Error&) {
    return 0;
  }
  const quorvi::LabelledTable whole = quorvi::parse_tsv(
      text, {.source_name = "input.tsv", .other_columns = quorvi::ColumnTyping::WholeColumn});
  FUZZ_CHECK(whole.rows() == table.rows() && whole.columns() == table.columns(),
             "typing columns as a whole keeps the shape");
  FUZZ_CHECK(whole_columns_agree(table, whole), "columns typed as a whole agree with their cells");
  std::string written = quorvi::format_tsv(table);
  quorvi::LabelledTable again = quorvi::parse_tsv(written, {.source_name = "written.tsv"});
  FUZZ_CHECK(again.index_name() == table.index_name(), "index name survives writing");
  FUZZ_CHECK(again.column_labels() == table.column_labels(), "column labels survive writing");
  FUZZ_CHECK(again.row_labels() == table.row_labels(), "row labels survive writing");
  FUZZ_CHECK(same_cells(table, again), "cells survive writing");
  FUZZ_CHECK(quorvi::format_tsv(again) == written, "writing is stable");
  std::ostringstream rendered;
  quorvi::render_table(table, rendered);
  return 0;
}
