#include "table/tsv.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "common/error.hpp"
#include "common/files.hpp"
#include "common/number_format.hpp"
#include "common/utf8.hpp"

namespace quorvi {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A line ends at a line feed, a carriage return and line feed, or a carriage return alone: the
// last is how some spreadsheet programs still export text, and Python's table reader takes it.
bool ends_line(std::string_view text, std::size_t i) {
  return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}

bool is_line_break_char(char c) { return c == '\n' || c == '\r'; }

// Where a byte stands, 1-based, for messages.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

Position position_of(std::string_view text, std::size_t offset) {
  Position p;
  for (std::size_t i = 0; i < offset; ++i) {
    if (ends_line(text, i)) {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

[[noreturn]] void fail_at(const std::string& source, std::string_view text, std::size_t offset,
                          const std::string& message) {
  Position p = position_of(text, offset);
  throw Error(source + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " +
              message);
}

// UTF-16 fails the UTF-8 check at its first byte, which would tell the user nothing of the cause.
void refuse_utf16(const std::string& source, std::string_view text) {
  const std::string_view sign = utf16_sign(text);
  if (sign.empty()) return;
  throw Error(source + ": the file is UTF-16 text (" + std::string(sign) +
              "), not UTF-8; save it as UTF-8");
}

void check_utf8(const std::string& source, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A table is nearly all ASCII: eight bytes at a time while none has its high bit set.
    std::uint64_t word = 0;
    if (i + sizeof word <= text.size() &&
        (std::memcpy(&word, text.data() + i, sizeof word), (word & 0x8080808080808080u) == 0)) {
      i += sizeof word;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    unsigned code = 0;
    const std::size_t length = utf8_sequence_at(text, i, code);
    if (length == 0) fail_at(source, text, i, "invalid UTF-8");
    i += length;
  }
}

// Splits tab-separated text into records of fields, one record at a time.
class RecordReader {
 public:
  RecordReader(std::string_view text, const std::string& source) : text_(text), source_(source) {}

  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t record_start() const { return record_start_; }
  std::size_t line() const { return line_; }

  // Reads the next record into fields (views into the text or into the reader's own buffers).
  void next(std::vector<std::string_view>& fields) {
    fields.clear();
    record_start_ = pos_;
    record_line_ = line_;
    quoted_count_ = 0;
    for (;;) {
      bool end_of_record = read_field(fields);
      if (end_of_record) break;
    }
  }

  std::size_t record_line() const { return record_line_; }

  // Fields of one width, a tab and a digit, with ".0" after it or not, from p on: each field's
  // place is known beforehand, so that no field waits for the one before it to be read. Returns
  // where the fields end, or nullptr when one has another form.
  template <bool point_zero>
  static const char* states_of_width(const char* p, const char* end, std::vector<double>& states) {
    constexpr std::size_t width = point_zero ? 4 : 2;
    if (static_cast<std::size_t>(end - p) < states.size() * width) return nullptr;
    bool plain = true;
    for (std::size_t i = 0; i < states.size(); ++i) {
      const char* field = p + i * width;
      const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(field[1])) - '0';
      plain &= (field[0] == '\t') & (digit <= 9);
      if constexpr (point_zero) plain &= (field[2] == '.') & (field[3] == '0');
      states[i] = digit;
    }
    return plain ? p + states.size() * width : nullptr;
  }

  // As states_of_width, for fields of both forms mixed.
  static const char* states_of_any_width(const char* p, const char* end,
                                         std::vector<double>& states) {
    for (double& state : states) {
      if (p == end || *p != '\t') return nullptr;
      ++p;
      if (p == end || *p < '0' || *p > '9') return nullptr;
      state = *p - '0';
      ++p;
      if (end - p >= 2 && p[0] == '.' && p[1] == '0') p += 2;
    }
    return p;
  }

  // Reads the next record when it is a label and `states.size()` fields that are each a digit,
  // alone or followed by ".0", which is nearly every record of an alteration matrix: one pass over
  // the text, the digits' values into `states`. Any other record leaves the reader where it was
  // and returns false, for the general reading to take it as it takes every record.
  bool next_plain_states(std::string_view& label, std::vector<double>& states) {
    const char* const begin = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    // Without fields after the label, a blank line would pass for a record.
    if (states.empty() || begin == end || *begin == '"') return false;
    const char* label_end = begin;
    while (label_end != end && *label_end != '\t' && !is_line_break_char(*label_end)) ++label_end;
    const auto ends_record = [end](const char* at) {
      return at != nullptr && (at == end || is_line_break_char(*at));
    };
    const char* p = states_of_width<false>(label_end, end, states);
    if (!ends_record(p)) p = states_of_width<true>(label_end, end, states);
    if (!ends_record(p)) p = states_of_any_width(label_end, end, states);
    if (!ends_record(p)) return false;
    record_start_ = pos_;
    record_line_ = line_;
    quoted_count_ = 0;
    label = std::string_view(begin, static_cast<std::size_t>(label_end - begin));
    pos_ = static_cast<std::size_t>(p - text_.data());
    step_over_separator();
    return true;
  }

  // True when the record just read holds no data: nothing but tabs up to its line end. A quoted
  // empty field is data, as it was written on purpose.
  bool record_is_blank() const {
    for (std::size_t i = record_start_; i < pos_; ++i) {
      if (text_[i] != '\t' && !is_line_break_char(text_[i])) return false;
    }
    return true;
  }

 private:
  // Returns true when the field ended its record.
  bool read_field(std::vector<std::string_view>& fields) {
    if (pos_ < text_.size() && text_[pos_] == '"') return read_quoted_field(fields);
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '\t' && !is_line_break_char(text_[pos_])) ++pos_;
    bool end_of_record = pos_ >= text_.size() || is_line_break_char(text_[pos_]);
    fields.push_back(text_.substr(start, pos_ - start));
    step_over_separator();
    return end_of_record;
  }

  bool read_quoted_field(std::vector<std::string_view>& fields) {
    const std::size_t opening = pos_;
    ++pos_;
    std::string& value = quoted_buffer();
    for (;;) {
      if (pos_ >= text_.size()) fail_at(source_, text_, opening, "quoted field is not closed");
      if (ends_line(text_, pos_)) ++line_;
      char c = text_[pos_++];
      if (c != '"') {
        value.push_back(c);
      } else if (pos_ < text_.size() && text_[pos_] == '"') {
        value.push_back('"');
        ++pos_;
      } else {
        break;
      }
    }
    bool end_of_record = pos_ >= text_.size() || is_line_break_char(text_[pos_]);
    if (!end_of_record && text_[pos_] != '\t') {
      fail_at(source_, text_, pos_, "unexpected character after a closing quote");
    }
    fields.push_back(value);
    step_over_separator();
    return end_of_record;
  }

  // Steps over a tab or a whole line end.
  void step_over_separator() {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    if (is_line_break_char(text_[pos_])) ++line_;
    ++pos_;
  }

  // The text of quoted fields lives here until the next record; a deque keeps the views of earlier
  // fields valid while later ones are read.
  std::string& quoted_buffer() {
    if (quoted_count_ == quoted_.size()) quoted_.emplace_back();
    std::string& buffer = quoted_[quoted_count_++];
    buffer.clear();
    return buffer;
  }

  std::string_view text_;
  const std::string& source_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t record_start_ = 0;
  std::size_t record_line_ = 1;
  std::deque<std::string> quoted_;
  std::size_t quoted_count_ = 0;
};

// Reads the next record that holds data into fields, or returns false at the end of the text. Lines
// without data are skipped when only such lines follow them (a spreadsheet program ends its text
// with them) and refused before a line with data.
bool next_data_record(RecordReader& reader, std::vector<std::string_view>& fields,
                      const std::string& source) {
  std::size_t first_blank_line = 0;
  while (!reader.at_end()) {
    reader.next(fields);
    if (reader.record_is_blank()) {
      if (first_blank_line == 0) first_blank_line = reader.record_line();
      continue;
    }
    if (first_blank_line != 0) {
      throw Error(source + ":" + std::to_string(first_blank_line) +
                  ": a line without data (empty, or only tabs) stands before line " +
                  std::to_string(reader.record_line()) +
                  "; only the end of a file may hold such lines");
    }
    return true;
  }
  return false;
}

// A missing-value marker: the cell stays missing unless the marker is to be kept as written.
void store_missing(LabelledTable& table, std::size_t row, std::size_t column,
                   std::string_view field, MarkerCells markers) {
  if (markers == MarkerCells::KeptAsText && !field.empty()) {
    table.set_text(row, column, std::string(field));
  }
}

void store_field(LabelledTable& table, std::size_t row, std::size_t column, std::string_view field,
                 MarkerCells markers) {
  // Most cells of an alteration matrix are single digits, or a digit and ".0" where the matrix was
  // written by this system or a Python table writer; either is that digit's number exactly.
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (field.size() == 1 && is_digit(field[0])) {
    table.set_number(row, column, field[0] - '0');
    return;
  }
  if (field.size() == 3 && is_digit(field[0]) && field[1] == '.' && field[2] == '0') {
    table.set_number(row, column, field[0] - '0');
    return;
  }
  if (is_missing_marker(field)) return store_missing(table, row, column, field, markers);
  if (auto number = parse_real(field)) {
    // Spellings of NaN beyond the markers ("NAN", "+nan") are missing values too, as in a Python
    // reader; a NaN number would otherwise upset sorting and be written back as text.
    if (std::isnan(*number)) return store_missing(table, row, column, field, markers);
    table.set_number(row, column, *number);
  } else {
    table.set_text(row, column, std::string(field));
  }
}

// How the cells of one column are typed. A column typed as a whole holds numbers until one of its
// fields reads as none; until then it keeps the fields of the numbers it holds, because a value
// cannot give back what was written ("1999", "1999.0" and "1.999e3" are one number).
// A field outside the text, which a quoted one is, is copied, as the reader reuses its buffer.
struct ColumnPlan {
  enum Kind { EachCell, AsWritten, Undecided } kind = EachCell;
  std::vector<std::pair<std::size_t, std::string_view>> numbers_as_written;
  std::deque<std::string> copied_fields;
};

// The field as a view that lasts as long as the text.
std::string_view lasting(std::string_view field, std::string_view text, ColumnPlan& plan) {
  const std::less_equal<const char*> at_or_before;
  if (at_or_before(text.data(), field.data()) &&
      at_or_before(field.data() + field.size(), text.data() + text.size())) {
    return field;
  }
  return plan.copied_fields.emplace_back(field);
}

// Empty when every column is typed cell by cell, the case of a matrix of states, which then pays
// for no plan per column (a plan's buffers cost an allocation, and a matrix may be 100,000 wide).
std::vector<ColumnPlan> column_plans(const std::vector<std::string>& labels,
                                     const TsvOptions& options) {
  const auto named = [](const std::vector<std::string>& list, const std::string& label) {
    return std::find(list.begin(), list.end(), label) != list.end();
  };
  std::vector<ColumnPlan::Kind> kinds(labels.size(), ColumnPlan::EachCell);
  for (std::size_t column = 0; column < labels.size(); ++column) {
    if (named(options.number_columns, labels[column])) continue;
    if (named(options.text_columns, labels[column])) {
      kinds[column] = ColumnPlan::AsWritten;
    } else if (options.other_columns == ColumnTyping::WholeColumn) {
      kinds[column] = ColumnPlan::Undecided;
    }
  }
  std::vector<ColumnPlan> plans;
  if (std::all_of(kinds.begin(), kinds.end(),
                  [](ColumnPlan::Kind kind) { return kind == ColumnPlan::EachCell; })) {
    return plans;
  }
  plans.resize(kinds.size());
  for (std::size_t column = 0; column < kinds.size(); ++column) plans[column].kind = kinds[column];
  return plans;
}

void store_as_written(LabelledTable& table, std::size_t row, std::size_t column,
                      std::string_view field, MarkerCells markers) {
  if (is_missing_marker(field)) return store_missing(table, row, column, field, markers);
  table.set_text(row, column, std::string(field));
}

// A field that reads as no number turns its column, the cells already read included, to text.
void store_undecided(LabelledTable& table, std::size_t row, std::size_t column,
                     std::string_view field, std::string_view text, MarkerCells markers,
                     ColumnPlan& plan) {
  if (is_missing_marker(field)) return store_missing(table, row, column, field, markers);
  const std::optional<double> number = parse_real(field);
  if (!number) {
    plan.kind = ColumnPlan::AsWritten;
    for (const auto& [earlier, written] : plan.numbers_as_written) {
      table.set_text(earlier, column, std::string(written));
    }
    plan.numbers_as_written = {};
    plan.copied_fields = {};
    table.set_text(row, column, std::string(field));
    return;
  }
  if (std::isnan(*number)) {
    store_missing(table, row, column, field, markers);
  } else {
    table.set_number(row, column, *number);
  }
  plan.numbers_as_written.emplace_back(row, lasting(field, text, plan));
}

// Kept out of line, so that the loop over a matrix's cells, which has no plans, stays as tight as
// it is without them.
[[gnu::noinline]] void store_planned_row(LabelledTable& table, std::size_t row,
                                         const std::vector<std::string_view>& fields,
                                         std::string_view text, MarkerCells markers,
                                         std::vector<ColumnPlan>& plans) {
  for (std::size_t c = 1; c < fields.size(); ++c) {
    ColumnPlan& plan = plans[c - 1];
    if (plan.kind == ColumnPlan::EachCell) {
      store_field(table, row, c - 1, fields[c], markers);
    } else if (plan.kind == ColumnPlan::AsWritten) {
      store_as_written(table, row, c - 1, fields[c], markers);
    } else {
      store_undecided(table, row, c - 1, fields[c], text, markers, plan);
    }
  }
}

bool needs_quotes(std::string_view field) {
  return field.find_first_of("\t\"\n\r") != std::string_view::npos;
}

void append_quoted(std::string& out, std::string_view field) {
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_field(std::string& out, std::string_view field) {
  if (needs_quotes(field)) {
    append_quoted(out, field);
  } else {
    out.append(field);
  }
}

void append_cell(std::string& out, const LabelledTable& table, std::size_t row,
                 std::size_t column) {
  switch (table.kind(row, column)) {
    case CellKind::Missing:
      break;
    case CellKind::Number:
      // NaN is how a calculation marks a missing value; it is written as one.
      if (!std::isnan(table.number(row, column))) append_real(out, table.number(row, column));
      break;
    case CellKind::Text:
      append_field(out, table.text(row, column));
      break;
  }
}

}  // namespace

bool is_missing_marker(std::string_view field) {
  static constexpr std::array<std::string_view, 19> kMarkers = {
      "",     "#N/A",   "#N/A N/A", "#NA",  "-1.#IND", "-1.#QNAN", "-NaN",
      "-nan", "1.#IND", "1.#QNAN",  "<NA>", "N/A",     "NA",       "NULL",
      "NaN",  "None",   "n/a",      "nan",  "null"};
  if (field.empty()) return true;
  if (field.size() > 8) return false;
  // Every other marker begins with one of these, which no number but 1.#IND and 1.#QNAN does.
  switch (field[0]) {
    case '#':
    case '-':
    case '1':
    case '<':
    case 'N':
    case 'n':
      break;
    default:
      return false;
  }
  return std::find(kMarkers.begin(), kMarkers.end(), field) != kMarkers.end();
}

LabelledTable parse_tsv(std::string_view text, const TsvOptions& options) {
  const std::string& source_name = options.source_name;
  TsvLines unrecorded;
  TsvLines& lines = options.lines != nullptr ? *options.lines : unrecorded;
  lines = {};
  refuse_utf16(source_name, text);
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  check_utf8(source_name, text);
  RecordReader reader(text, source_name);
  std::vector<std::string_view> fields;
  if (!next_data_record(reader, fields, source_name)) {
    throw Error(source_name + ": the file is empty (no header line)");
  }
  lines.header = reader.record_line();

  std::vector<std::string> column_labels(fields.begin() + 1, fields.end());
  std::vector<ColumnPlan> plans = column_plans(column_labels, options);
  LabelledTable table({}, std::move(column_labels));
  table.set_index_name(std::string(fields[0]));
  table.set_source("'" + source_name + "'");
  const std::size_t expected = fields.size();
  // Each cell takes at least its tab, so the text bounds the number of rows that can follow; a
  // wide header over many blank lines must not reserve room for cells that cannot be there.
  const auto line_feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  table.reserve_rows(std::min(line_feeds, text.size() / std::max<std::size_t>(table.columns(), 1)));

  const MarkerCells markers = options.markers;
  // A matrix of states, typed cell by cell, takes its plain rows through the one-pass reading.
  std::vector<double> states(plans.empty() ? table.columns() : 0);
  std::string_view label;
  for (;;) {
    if (plans.empty() && reader.next_plain_states(label, states)) {
      table.append_number_row(std::string(label), states);
      if (options.lines != nullptr) lines.rows.push_back(reader.record_line());
      continue;
    }
    if (!next_data_record(reader, fields, source_name)) break;
    if (fields.size() != expected) {
      throw Error(source_name + ":" + std::to_string(reader.record_line()) + ": " +
                  std::to_string(fields.size()) + " fields where the header has " +
                  std::to_string(expected));
    }
    std::size_t row = table.append_row(std::string(fields[0]));
    if (options.lines != nullptr) lines.rows.push_back(reader.record_line());
    if (plans.empty()) {
      for (std::size_t c = 1; c < fields.size(); ++c) {
        store_field(table, row, c - 1, fields[c], markers);
      }
    } else {
      store_planned_row(table, row, fields, text, markers, plans);
    }
  }
  return table;
}

std::string format_tsv(const LabelledTable& table) {
  std::string out;
  out.reserve(64 + table.rows() * (16 + table.columns() * 12));
  // A reader skips a byte-order mark at the start of the text, so an index name that begins with
  // one would lose it; quoted, it is a field like any other.
  if (table.index_name().starts_with(kByteOrderMark)) {
    append_quoted(out, table.index_name());
  } else {
    append_field(out, table.index_name());
  }
  for (const std::string& label : table.column_labels()) {
    out.push_back('\t');
    append_field(out, label);
  }
  out.push_back('\n');
  for (std::size_t r = 0; r < table.rows(); ++r) {
    append_field(out, table.row_labels()[r]);
    for (std::size_t c = 0; c < table.columns(); ++c) {
      out.push_back('\t');
      append_cell(out, table, r, c);
    }
    out.push_back('\n');
  }
  return out;
}

void write_tsv(const std::string& path, const LabelledTable& table) {
  write_file_atomically(path, format_tsv(table));
}

}  // namespace quorvi
