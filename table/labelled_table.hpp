#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvi {

enum class CellKind : std::uint8_t { Missing, Number, Text };

// One cell taken out of a table (or to be put into one).
struct Cell {
  CellKind kind = CellKind::Missing;
  double number = 0.0;
  std::string text;

  static Cell missing() { return {}; }
  static Cell of_number(double value) { return {CellKind::Number, value, {}}; }
  static Cell of_text(std::string value) { return {CellKind::Text, 0.0, std::move(value)}; }
  bool is_missing() const { return kind == CellKind::Missing; }
  bool operator==(const Cell&) const = default;
};

// A two-dimensional table with ordered row and column labels and cells that are numbers, texts or
// missing. Cells are stored row by row in one block, so a features-by-samples matrix of 200 x
// 100,000 takes nine bytes a cell. Labels need not be unique; a lookup finds the first.
class LabelledTable {
 public:
  LabelledTable() = default;
  // A table of the given labels whose cells are all missing.
  LabelledTable(std::vector<std::string> row_labels, std::vector<std::string> column_labels);

  // The name of the row-label column (the first header field of a tab-separated file).
  const std::string& index_name() const { return index_name_; }
  void set_index_name(std::string name) { index_name_ = std::move(name); }

  std::size_t rows() const { return row_labels_.size(); }
  std::size_t columns() const { return column_labels_.size(); }
  const std::vector<std::string>& row_labels() const { return row_labels_; }
  const std::vector<std::string>& column_labels() const { return column_labels_; }
  void set_row_labels(std::vector<std::string> labels);
  void set_column_labels(std::vector<std::string> labels);

  CellKind kind(std::size_t row, std::size_t column) const { return kinds_[at(row, column)]; }
  // The value of a Number cell.
  double number(std::size_t row, std::size_t column) const { return values_[at(row, column)]; }
  // The text of a Text cell.
  const std::string& text(std::size_t row, std::size_t column) const;
  Cell cell(std::size_t row, std::size_t column) const;
  // The kinds and values of one row's cells, for loops over whole rows; a Text cell's value is not
  // its text.
  const CellKind* row_kinds(std::size_t row) const { return kinds_.data() + at(row, 0); }
  const double* row_values(std::size_t row) const { return values_.data() + at(row, 0); }

  void set_cell(std::size_t row, std::size_t column, const Cell& cell);
  void set_number(std::size_t row, std::size_t column, double value);
  void set_text(std::size_t row, std::size_t column, std::string value);
  void set_missing(std::size_t row, std::size_t column);
  // Sets `count` consecutive cells of a row, from `column` on, to those of `from` from
  // from_column on in from_row: numbers and missing cells in one pass, texts one by one.
  void copy_cells(std::size_t row, std::size_t column, const LabelledTable& from,
                  std::size_t from_row, std::size_t from_column, std::size_t count);

  std::optional<std::size_t> find_row(std::string_view label) const;
  std::optional<std::size_t> find_column(std::string_view label) const;
  // As find_*, but an absent label is an error that names the label and the table's source.
  std::size_t row_position(std::string_view label) const;
  std::size_t column_position(std::string_view label) const;

  // Appends a row or column of missing cells and returns its position.
  std::size_t append_row(std::string label);
  std::size_t append_column(std::string label);
  // Appends a row of Number cells, one value for each column, in one pass over its cells.
  void append_number_row(std::string label, const std::vector<double>& values);

  // Where the table came from ("file 'x.tsv'"), for messages about absent labels.
  const std::string& source() const { return source_; }
  void set_source(std::string source) { source_ = std::move(source); }

  // Reserves room for rows to be appended one by one.
  void reserve_rows(std::size_t rows);

 private:
  std::size_t at(std::size_t row, std::size_t column) const {
    return row * column_labels_.size() + column;
  }

  std::string index_name_;
  std::string source_ = "table";
  std::vector<std::string> row_labels_;
  std::vector<std::string> column_labels_;
  std::vector<CellKind> kinds_;
  std::vector<double> values_;      // a Number's value, or a Text's position in texts_
  std::vector<std::string> texts_;  // pool of text cells
};

// Where a cell stands, for messages: the table's description (its source when empty), then the
// cell's row and column labels, as in "classification table 'x.tsv', row 's1', column 'C1'".
std::string cell_location(const LabelledTable& table, std::size_t row, std::size_t column,
                          std::string_view table_description = {});

// Positions of labels; for a repeated label, the first.
std::unordered_map<std::string_view, std::size_t> label_positions(
    const std::vector<std::string>& labels);

LabelledTable transpose(const LabelledTable& table);

// Rows or columns by label, in the order of the list; an absent label is an error.
LabelledTable select_rows(const LabelledTable& table, const std::vector<std::string>& labels);
LabelledTable select_columns(const LabelledTable& table, const std::vector<std::string>& labels);

// Every row or column whose label is not in the list, in table order.
LabelledTable drop_rows(const LabelledTable& table, const std::vector<std::string>& labels);
LabelledTable drop_columns(const LabelledTable& table, const std::vector<std::string>& labels);

// The rows in the given order of positions.
LabelledTable take_rows(const LabelledTable& table, const std::vector<std::size_t>& positions);

// Side by side over the union of row labels: the left table's rows in order, then the rows only
// the right one has; cells without a partner are missing. Labels within each table are unique.
LabelledTable join_side_by_side(const LabelledTable& left, const LabelledTable& right);

// One below the other over the union of column labels: the top table's columns in order, then the
// columns only the bottom one has; cells without a partner are missing.
LabelledTable stack(const LabelledTable& top, const LabelledTable& bottom);

// Compares cells for sorting: numbers numerically, texts by code point, numbers before texts,
// missing cells after all others.
int compare_cells_for_sort(const LabelledTable& table, std::size_t row_a, std::size_t row_b,
                           std::size_t column);

// A stable order of the rows by the given columns, each ascending.
std::vector<std::size_t> stable_sort_order(const LabelledTable& table,
                                           const std::vector<std::string>& key_columns);

// Rounds every Number cell to the given decimals, halves to even: scaled by 10^decimals, rounded
// to the nearest whole number and scaled back, as a numeric library's round does. A value too large
// to have digits at that scale is returned unchanged, so the scaling never overflows.
void round_numbers(LabelledTable& table, int decimals);
double round_half_even(double value, int decimals);

}  // namespace quorvi
