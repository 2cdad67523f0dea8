/*
 * Stores a grid of cells as parallel blocks of kinds and values, row after row, with strings held
 * in a pool that a text cell points into through its value. Derived tables are built by turning
 * labels into positions, making an all-missing table that keeps the source's names, and copying
 * cells into it, so whatever is not copied stays missing. Sorting first reduces the key columns to
 * numeric keys and yields row positions, which take_rows can apply. A cell's kind must be checked
 * before its value or text is read, since the value slot means something different for a text.
 */
#include "table/labelled_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "common/error.hpp"
#include "common/where.hpp"

namespace quorvi {
namespace {

// Scans the labels from the front on each call, so a loop over many labels is better served by one
// label_positions map.
std::optional<std::size_t> find_label(const std::vector<std::string>& labels,
                                      std::string_view label) {
  auto it = std::find(labels.begin(), labels.end(), label);
  if (it == labels.end()) return std::nullopt;
  return static_cast<std::size_t>(it - labels.begin());
}

// Being noreturn, it lets callers use the iterator or optional they have just tested without a
// further branch.
[[noreturn]] void absent_label(const LabelledTable& table, std::string_view what,
                               std::string_view label) {
  throw Error(table.source() + ": no " + std::string(what) + " labelled '" + excerpt(label) + "'");
}

// A missing source cell writes nothing, so the target cell must already be missing, as it is in
// the fresh tables the callers pass. Over a filled cell the old content would remain.
void copy_cell(const LabelledTable& from, std::size_t from_row, std::size_t from_column,
               LabelledTable& to, std::size_t to_row, std::size_t to_column) {
  switch (from.kind(from_row, from_column)) {
    case CellKind::Missing:
      break;
    case CellKind::Number:
      to.set_number(to_row, to_column, from.number(from_row, from_column));
      break;
    case CellKind::Text:
      to.set_text(to_row, to_column, from.text(from_row, from_column));
      break;
  }
}

// Carrying the source over means that a later error about a derived table still names where its
// data came from.
LabelledTable empty_like(const LabelledTable& table, std::vector<std::string> rows,
                         std::vector<std::string> columns) {
  LabelledTable result(std::move(rows), std::move(columns));
  result.set_index_name(table.index_name());
  result.set_source(table.source());
  return result;
}

// A label listed twice in wanted gives its position twice, and so a repeated row or column in the
// selection. The table is needed just for the error message.
std::vector<std::size_t> positions_of(const std::vector<std::string>& labels,
                                      const std::vector<std::string>& wanted,
                                      const LabelledTable& table, std::string_view what) {
  auto positions = label_positions(labels);
  std::vector<std::size_t> result;
  result.reserve(wanted.size());
  for (const std::string& label : wanted) {
    auto it = positions.find(label);
    if (it == positions.end()) absent_label(table, what, label);
    result.push_back(it->second);
  }
  return result;
}

// Tests each label of the table rather than looking up the unwanted ones, so a repeated label is
// dropped at all its positions, and an unwanted label that the table lacks is ignored without an
// error.
std::vector<std::size_t> positions_not_in(const std::vector<std::string>& labels,
                                          const std::vector<std::string>& unwanted) {
  auto drop = label_positions(unwanted);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!drop.contains(labels[i])) kept.push_back(i);
  }
  return kept;
}

// The chosen columns need not be neighbours, so cells are copied one at a time, where take_rows
// can copy a whole row as one run.
LabelledTable take_columns(const LabelledTable& table, const std::vector<std::size_t>& positions) {
  std::vector<std::string> labels;
  labels.reserve(positions.size());
  for (std::size_t p : positions) labels.push_back(table.column_labels()[p]);
  LabelledTable result = empty_like(table, table.row_labels(), std::move(labels));
  for (std::size_t r = 0; r < table.rows(); ++r) {
    for (std::size_t c = 0; c < positions.size(); ++c)
      copy_cell(table, r, positions[c], result, r, c);
  }
  return result;
}

// Union of two label lists: the first in order, then the labels only the second has.
std::vector<std::string> label_union(const std::vector<std::string>& first,
                                     const std::vector<std::string>& second) {
  std::vector<std::string> result = first;
  // The map's views point into first, not into result: push_back below may move result's strings
  // and would leave views into them dangling.
  auto known = label_positions(first);
  for (const std::string& label : second) {
    if (!known.contains(label)) result.push_back(label);
  }
  return result;
}

int compare_numbers(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }

}  // namespace

// The cell blocks are sized from the members, not from the parameters, which have been moved from
// by then. This relies on the header declaring the labels before kinds_ and kinds_ before values_,
// since members are initialised in declaration order.
LabelledTable::LabelledTable(std::vector<std::string> row_labels,
                             std::vector<std::string> column_labels)
    : row_labels_(std::move(row_labels)),
      column_labels_(std::move(column_labels)),
      kinds_(row_labels_.size() * column_labels_.size(), CellKind::Missing),
      values_(kinds_.size(), 0.0) {}

void LabelledTable::set_row_labels(std::vector<std::string> labels) {
  if (labels.size() != row_labels_.size()) throw Error(source_ + ": wrong number of row labels");
  row_labels_ = std::move(labels);
}

void LabelledTable::set_column_labels(std::vector<std::string> labels) {
  // The number of column labels is also the row stride in at(), so a list of another length would
  // shift the address of the cells after the first row.
  if (labels.size() != column_labels_.size()) {
    throw Error(source_ + ": wrong number of column labels");
  }
  column_labels_ = std::move(labels);
}

const std::string& LabelledTable::text(std::size_t row, std::size_t column) const {
  // Valid for a Text cell alone: for a number, the value would be taken as a pool position. A
  // double holds whole numbers exactly up to 2^53, so the position survives being stored as one.
  return texts_[static_cast<std::size_t>(values_[at(row, column)])];
}

Cell LabelledTable::cell(std::size_t row, std::size_t column) const {
  switch (kind(row, column)) {
    case CellKind::Number:
      return Cell::of_number(number(row, column));
    case CellKind::Text:
      return Cell::of_text(text(row, column));
    case CellKind::Missing:
      break;
  }
  return Cell::missing();
}

void LabelledTable::set_cell(std::size_t row, std::size_t column, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Number:
      set_number(row, column, cell.number);
      break;
    case CellKind::Text:
      set_text(row, column, cell.text);
      break;
    case CellKind::Missing:
      set_missing(row, column);
      break;
  }
}

void LabelledTable::set_number(std::size_t row, std::size_t column, double value) {
  kinds_[at(row, column)] = CellKind::Number;
  values_[at(row, column)] = value;
}

// A cell that is already a text keeps its pool slot and has the string replaced there. Any other
// cell gets a new slot at the end: with three texts in the pool, the value becomes 3 and the
// string is appended as the fourth.
void LabelledTable::set_text(std::size_t row, std::size_t column, std::string value) {
  std::size_t i = at(row, column);
  if (kinds_[i] == CellKind::Text) {
    texts_[static_cast<std::size_t>(values_[i])] = std::move(value);
    return;
  }
  kinds_[i] = CellKind::Text;
  values_[i] = static_cast<double>(texts_.size());
  texts_.push_back(std::move(value));
}

// The run must lie within one row in both tables, as no bounds are checked: a count that is too
// large would go on into the next row.
void LabelledTable::copy_cells(std::size_t row, std::size_t column, const LabelledTable& from,
                               std::size_t from_row, std::size_t from_column, std::size_t count) {
  // An empty run ends here because an empty table's blocks may have null data pointers, which
  // memchr and memmove must not be given.
  if (count == 0) return;
  const std::size_t to = at(row, column), source = from.at(from_row, from_column);
  // Whole runs of kinds and values at once: a join or a selection copies tens of megabytes, which
  // a loop over the cells moved at a fraction of the memory's speed.
  static_assert(sizeof(CellKind) == 1);
  const bool texts = std::memchr(from.kinds_.data() + source,
                                 static_cast<unsigned char>(CellKind::Text), count) != nullptr;
  std::memmove(kinds_.data() + to, from.kinds_.data() + source, count * sizeof(CellKind));
  // For text cells this brings over positions in the other table's pool, which mean nothing in
  // this one until the loop below replaces them.
  std::memmove(values_.data() + to, from.values_.data() + source, count * sizeof(double));
  if (!texts) return;
  // Texts go to this table's pool; a text cell written over leaves its old text unused, as a
  // number written over it does.
  for (std::size_t i = 0; i < count; ++i)
    if (from.kinds_[source + i] == CellKind::Text) {
      // The copied kind is already Text, so set_text would take the copied position for a slot of
      // this table and overwrite another cell's string. Marking the cell missing first makes it
      // append a new slot.
      kinds_[to + i] = CellKind::Missing;
      set_text(row, column + i, from.texts_[static_cast<std::size_t>(from.values_[source + i])]);
    }
}

void LabelledTable::set_missing(std::size_t row, std::size_t column) {
  // The value slot keeps its old content, so a missing cell can hold a stale number, and loops
  // over row_values must look at the kinds too.
  kinds_[at(row, column)] = CellKind::Missing;
}

std::optional<std::size_t> LabelledTable::find_row(std::string_view label) const {
  return find_label(row_labels_, label);
}

std::optional<std::size_t> LabelledTable::find_column(std::string_view label) const {
  return find_label(column_labels_, label);
}

std::size_t LabelledTable::row_position(std::string_view label) const {
  auto found = find_row(label);
  if (!found) absent_label(*this, "row", label);
  return *found;
}

std::size_t LabelledTable::column_position(std::string_view label) const {
  auto found = find_column(label);
  if (!found) absent_label(*this, "column", label);
  return *found;
}

std::size_t LabelledTable::append_row(std::string label) {
  row_labels_.push_back(std::move(label));
  // With rows stored one after another, a new row is simply added at the end and no existing cell
  // changes its address. The blocks may be reallocated, though, so pointers from row_kinds or
  // row_values do not outlast this call.
  kinds_.resize(kinds_.size() + columns(), CellKind::Missing);
  values_.resize(kinds_.size(), 0.0);
  return rows() - 1;
}

void LabelledTable::append_number_row(std::string label, const std::vector<double>& values) {
  // The check comes before the first change, so a row of the wrong length leaves the table as it
  // was.
  if (values.size() != columns()) throw Error(source_ + ": wrong number of cells in a row");
  row_labels_.push_back(std::move(label));
  kinds_.insert(kinds_.end(), values.size(), CellKind::Number);
  values_.insert(values_.end(), values.begin(), values.end());
}

// A wider row changes the stride, so both blocks are laid out anew: cells a b / c d become a b _ /
// c d _. Each call therefore costs a pass over the whole table. Text cells need no repair, as
// their pool positions are copied unchanged.
std::size_t LabelledTable::append_column(std::string label) {
  const std::size_t old_columns = columns();
  std::vector<CellKind> kinds(rows() * (old_columns + 1), CellKind::Missing);
  std::vector<double> values(kinds.size(), 0.0);
  for (std::size_t r = 0; r < rows(); ++r) {
    std::copy_n(kinds_.begin() + r * old_columns, old_columns,
                kinds.begin() + r * (old_columns + 1));
    std::copy_n(values_.begin() + r * old_columns, old_columns,
                values.begin() + r * (old_columns + 1));
  }
  kinds_ = std::move(kinds);
  values_ = std::move(values);
  column_labels_.push_back(std::move(label));
  return old_columns;
}

// The argument is the total number of rows, not the number still to come. The column labels must
// be in place beforehand, since the room for cells is worked out from their count.
void LabelledTable::reserve_rows(std::size_t rows) {
  row_labels_.reserve(rows);
  kinds_.reserve(rows * columns());
  values_.reserve(rows * columns());
}

std::string cell_location(const LabelledTable& table, std::size_t row, std::size_t column,
                          std::string_view table_description) {
  return cell_place(
      table_description.empty() ? std::string_view(table.source()) : table_description,
      table.row_labels()[row], table.column_labels()[column]);
}

// The keys are views into the given list, which must outlive the map and stay unchanged while it
// is used. emplace leaves an existing key alone, which is what makes the first of repeated labels
// win.
std::unordered_map<std::string_view, std::size_t> label_positions(
    const std::vector<std::string>& labels) {
  std::unordered_map<std::string_view, std::size_t> positions;
  positions.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) positions.emplace(labels[i], i);
  return positions;
}

LabelledTable transpose(const LabelledTable& table) {
  LabelledTable result = empty_like(table, table.column_labels(), table.row_labels());
  for (std::size_t r = 0; r < table.rows(); ++r) {
    for (std::size_t c = 0; c < table.columns(); ++c) copy_cell(table, r, c, result, c, r);
  }
  return result;
}

// Positions must be below table.rows(), as they are not checked. One may occur more than once,
// which repeats the row, and the order from stable_sort_order can be passed straight in.
LabelledTable take_rows(const LabelledTable& table, const std::vector<std::size_t>& positions) {
  std::vector<std::string> labels;
  labels.reserve(positions.size());
  for (std::size_t p : positions) labels.push_back(table.row_labels()[p]);
  LabelledTable result = empty_like(table, std::move(labels), table.column_labels());
  for (std::size_t r = 0; r < positions.size(); ++r)
    result.copy_cells(r, 0, table, positions[r], 0, table.columns());
  return result;
}

LabelledTable select_rows(const LabelledTable& table, const std::vector<std::string>& labels) {
  return take_rows(table, positions_of(table.row_labels(), labels, table, "row"));
}

LabelledTable select_columns(const LabelledTable& table, const std::vector<std::string>& labels) {
  return take_columns(table, positions_of(table.column_labels(), labels, table, "column"));
}

LabelledTable drop_rows(const LabelledTable& table, const std::vector<std::string>& labels) {
  return take_rows(table, positions_not_in(table.row_labels(), labels));
}

LabelledTable drop_columns(const LabelledTable& table, const std::vector<std::string>& labels) {
  return take_columns(table, positions_not_in(table.column_labels(), labels));
}

// Index name and source come from the left table. Columns are never merged: a label that both
// tables have appears twice in the result, and a lookup by it finds the left one. Joining left
// rows a, b with right rows b, c gives a, b, c, with the right cells missing in a and the left
// cells missing in c.
LabelledTable join_side_by_side(const LabelledTable& left, const LabelledTable& right) {
  std::vector<std::string> columns = left.column_labels();
  columns.insert(columns.end(), right.column_labels().begin(), right.column_labels().end());
  LabelledTable result =
      empty_like(left, label_union(left.row_labels(), right.row_labels()), std::move(columns));
  auto right_rows = label_positions(right.row_labels());
  for (std::size_t r = 0; r < result.rows(); ++r) {
    // label_union puts the left labels first and in order, so result row r is left row r and needs
    // no lookup.
    if (r < left.rows()) result.copy_cells(r, 0, left, r, 0, left.columns());
    auto partner = right_rows.find(result.row_labels()[r]);
    if (partner == right_rows.end()) continue;
    result.copy_cells(r, left.columns(), right, partner->second, 0, right.columns());
  }
  return result;
}

// Rows are put together without matching labels, so a label in both tables stays as two rows. With
// top columns A, B and bottom columns B, C the result has A, B, C, and target is 1, 2.
LabelledTable stack(const LabelledTable& top, const LabelledTable& bottom) {
  std::vector<std::string> rows = top.row_labels();
  rows.insert(rows.end(), bottom.row_labels().begin(), bottom.row_labels().end());
  LabelledTable result =
      empty_like(top, std::move(rows), label_union(top.column_labels(), bottom.column_labels()));
  auto columns = label_positions(result.column_labels());
  // The top columns are the first columns of the union, so whole rows can be copied. The bottom
  // columns may be scattered over it and go cell by cell through target.
  for (std::size_t r = 0; r < top.rows(); ++r) result.copy_cells(r, 0, top, r, 0, top.columns());
  std::vector<std::size_t> target(bottom.columns());
  for (std::size_t c = 0; c < bottom.columns(); ++c) {
    // at() finds each label, because the union holds all of the bottom table's column labels.
    target[c] = columns.at(bottom.column_labels()[c]);
  }
  for (std::size_t r = 0; r < bottom.rows(); ++r) {
    for (std::size_t c = 0; c < bottom.columns(); ++c) {
      copy_cell(bottom, r, c, result, top.rows() + r, target[c]);
    }
  }
  return result;
}

int compare_cells_for_sort(const LabelledTable& table, std::size_t row_a, std::size_t row_b,
                           std::size_t column) {
  CellKind a = table.kind(row_a, column);
  CellKind b = table.kind(row_b, column);
  if (a != b) {
    // Numbers, then texts, then missing cells.
    auto rank = [](CellKind kind) {
      return kind == CellKind::Number ? 0 : (kind == CellKind::Text ? 1 : 2);
    };
    return rank(a) < rank(b) ? -1 : 1;
  }
  if (a == CellKind::Number)
    return compare_numbers(table.number(row_a, column), table.number(row_b, column));
  if (a == CellKind::Text) {
    // Byte order of UTF-8 is code-point order.
    int c = table.text(row_a, column).compare(table.text(row_b, column));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Two missing cells are equal, which leaves the decision to the next key or to the original
  // order.
  return 0;
}

namespace {

// A cell as a sort key that orders as compare_cells_for_sort does: the rank of its kind, then its
// number, or its text's rank among the column's distinct texts. Comparing two of these is two
// loads and a comparison, where comparing the cells reads the text pool and compares strings.
struct SortKey {
  // A default key stands for a missing cell, so sort_keys can leave the rows of missing cells
  // untouched.
  std::uint8_t kind_rank = 2;  // numbers, then texts, then missing cells
  double value = 0.0;
};

// Collects the distinct texts, sorts them once and uses each one's place as its value: the texts
// b, a, b get the keys {1, 1}, {1, 0}, {1, 1}. Equal texts share a rank, so they compare as equal.
// The views point into the table's text pool, which stays unchanged while the keys are made.
std::vector<SortKey> sort_keys(const LabelledTable& table, std::size_t column) {
  std::unordered_map<std::string_view, std::size_t> text_ranks;
  for (std::size_t row = 0; row < table.rows(); ++row) {
    if (table.kind(row, column) == CellKind::Text) text_ranks.emplace(table.text(row, column), 0);
  }
  std::vector<std::string_view> texts;
  texts.reserve(text_ranks.size());
  for (const auto& entry : text_ranks) texts.push_back(entry.first);
  // Byte order of UTF-8 is code-point order, as compare_cells_for_sort compares texts.
  std::sort(texts.begin(), texts.end());
  for (std::size_t rank = 0; rank < texts.size(); ++rank) text_ranks[texts[rank]] = rank;
  std::vector<SortKey> keys(table.rows());
  for (std::size_t row = 0; row < table.rows(); ++row) {
    switch (table.kind(row, column)) {
      case CellKind::Number:
        keys[row] = {0, table.number(row, column)};
        break;
      case CellKind::Text:
        keys[row] = {1, static_cast<double>(text_ranks[table.text(row, column)])};
        break;
      case CellKind::Missing:
        break;
    }
  }
  return keys;
}

}  // namespace

// Entry i of the result is the table row that belongs at place i. Earlier key columns take
// precedence, an absent one throws before sorting starts, and an empty list gives the rows in
// table order.
std::vector<std::size_t> stable_sort_order(const LabelledTable& table,
                                           const std::vector<std::string>& key_columns) {
  std::vector<std::vector<SortKey>> keys;
  for (const std::string& label : key_columns) {
    keys.push_back(sort_keys(table, table.column_position(label)));
  }
  std::vector<std::size_t> order(table.rows());
  std::iota(order.begin(), order.end(), 0);
  // Every pair compares as compare_cells_for_sort would compare it, so the order is the same.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (const std::vector<SortKey>& column : keys) {
      const SortKey& x = column[a];
      const SortKey& y = column[b];
      if (x.kind_rank != y.kind_rank) return x.kind_rank < y.kind_rank;
      // Both cells are missing here, since the ranks are equal, so the next key column decides.
      if (x.kind_rank == 2) continue;
      const int c = compare_numbers(x.value, y.value);
      if (c != 0) return c < 0;
    }
    return false;
  });
  return order;
}

namespace {

double round_half_even_at_scale(double value, double scale) {
  // Where neighbouring doubles stand at least one unit of the last decimal apart, the value has no
  // finer digits to round away and is its own rounding. Scaling such a value gains nothing and can
  // overflow (1e306 * 10^4 is infinite), so it is returned as it is; so is a non-finite value.
  const double magnitude = std::fabs(value);
  // The spacing is measured upward from the magnitude, so a value and its negative are treated
  // alike. At scale 100, for example, 2^46 has neighbours 1/64 apart, which makes 1.56 units, and
  // it is returned unchanged.
  if (!std::isfinite(value) || (std::nextafter(magnitude, HUGE_VAL) - magnitude) * scale >= 1.0) {
    return value;
  }
  // nearbyint rounds halves to even in the default rounding mode.
  return std::nearbyint(value * scale) / scale;
}

}  // namespace

double round_half_even(double value, int decimals) {
  return round_half_even_at_scale(value, std::pow(10.0, decimals));
}

// Works in place and computes the scale once for the whole table. It shares its helper with
// round_half_even, so a cell and a single value round alike.
void round_numbers(LabelledTable& table, int decimals) {
  const double scale = std::pow(10.0, decimals);
  for (std::size_t r = 0; r < table.rows(); ++r) {
    for (std::size_t c = 0; c < table.columns(); ++c) {
      if (table.kind(r, c) == CellKind::Number) {
        table.set_number(r, c, round_half_even_at_scale(table.number(r, c), scale));
      }
    }
  }
}

}  // namespace quorvi
