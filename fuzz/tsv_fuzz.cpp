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

bool same_cells(const quorvi::LabelledTable& a, const quorvi::LabelledTable& b) {
  for (std::size_t r = 0; r < a.rows(); ++r) {
    for (std::size_t c = 0; c < a.columns(); ++c) {
      if (a.kind(r, c) != b.kind(r, c)) return false;
      if (a.kind(r, c) == quorvi::CellKind::Number) {
        double x = a.number(r, c), y = b.number(r, c);
        if (!(x == y && std::signbit(x) == std::signbit(y))) return false;
      } else if (a.kind(r, c) == quorvi::CellKind::Text && a.text(r, c) != b.text(r, c)) {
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
