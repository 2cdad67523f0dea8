// The heat-map data of a large comparison runs to hundreds of megabytes (a member per sample and
// feature), far more than a document tree holds comfortably, so it is read as a stream of events
// straight into the compact form the report draws from.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "common/error.hpp"
#include "common/text_position.hpp"
#include "json_io/json_io.hpp"
#include "paths/heatmap_names.hpp"
#include "report/view_files.hpp"

namespace quorvi::report {

namespace {

// States are held in one byte each.
constexpr std::size_t max_states = 255;

using Scalar = std::variant<std::monostate, std::int64_t, double, std::string_view>;

// The library's message without its exception name and its own copy of the position.
std::string reason_of(std::string_view what) {
  std::size_t name_end = what.find("] ");
  if (name_end != std::string_view::npos) what.remove_prefix(name_end + 2);
  if (what.starts_with("parse error")) {
    std::size_t cut = what.find(": ");
    if (cut != std::string_view::npos) what.remove_prefix(cut + 2);
  }
  return excerpt(what, 200);
}

// Receives the parser's events in text order; a method that returns false stops the parse, with
// the reason in message_. The place in the text is held by depth_ (1 the top level, 2 inside a
// member, 3 inside a column), member_ and row_. The first column of data sets the names and kinds
// of the rows, and the later columns are held to them. After a successful parse, finish must still
// be called.
class HeatMapReader {
 public:
  explicit HeatMapReader(HeatMap& out) : out_(out) {}

  // Nulls, booleans and binary values carry no usable content, so they go on as an empty scalar,
  // which fails wherever a cell's value is checked.
  bool null() { return cell(std::monostate{}); }
  bool boolean(bool) { return cell(std::monostate{}); }
  bool number_integer(std::int64_t value) { return cell(value); }
  // The parser reports integers without a minus sign through this method, so ordinary states
  // arrive here. A value above INT64_MAX goes on as a real, which a confidence or q-value accepts
  // and a state refuses.
  bool number_unsigned(std::uint64_t value) {
    return cell(value <= INT64_MAX ? Scalar(static_cast<std::int64_t>(value))
                                   : Scalar(static_cast<double>(value)));
  }
  bool number_float(double value, const std::string&) { return cell(value); }
  // The view points into the parser's own text, which is valid during this call only; whatever is
  // kept further on is copied.
  bool string(std::string& value) { return cell(std::string_view(value)); }
  bool binary(std::vector<std::uint8_t>&) { return cell(std::monostate{}); }

  // The depth is raised first, so the checks and the error texts speak of the object just opened.
  bool start_object(std::size_t) {
    ++depth_;
    if (depth_ == 1) return true;
    if (depth_ == 2 && member_ == 0) return true;
    if (depth_ == 3) return start_column();
    return fail(here() + ": expected " + expected_here());
  }
  bool end_object() {
    // The column has to be checked while depth_ is still 3, before its object is closed.
    if (depth_ == 3 && !end_column()) return false;
    --depth_;
    return true;
  }
  // An array may stand only as the value of samples or sets. One inside data, at the top level or
  // within another array fails.
  bool start_array(std::size_t) {
    ++depth_;
    if (depth_ == 2 && member_ > 0) return true;
    return fail(here() + ": expected " + expected_here());
  }
  bool end_array() {
    --depth_;
    return true;
  }

  // The same event means a member, a column or a row, depending on the depth.
  bool key(std::string& name) {
    if (depth_ == 1) {
      ++member_;
      // member_ serves as an index into heatmap_members, and other methods choose by it what a
      // value means. This check therefore enforces the order, and it also refuses a repeated
      // member or one too many.
      if (member_ >= static_cast<int>(heatmap_members.size()) || name != heatmap_members[member_]) {
        return fail("expected the members data, samples and sets in this order, found '" +
                    excerpt(name) + "'");
      }
      return true;
    }
    if (depth_ == 2) return column_name(name);
    return row_name(name);
  }

  // The parser calls this on malformed text. The flag tells parse_heatmap that position_ is
  // meaningful, which it is not for a failure of content.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& error) {
    syntax_error_ = true;
    position_ = position;
    message_ = reason_of(error.what());
    return false;
  }

  // Checks what can only be checked once the whole text is read.
  void finish() {
    // After the three members member_ is 2. An empty object leaves it at -1, which fails here as
    // well.
    if (member_ + 1 != static_cast<int>(heatmap_members.size())) {
      throw Error("expected the members data, samples and sets");
    }
    if (!q_seen_) throw Error("data has no column '" + std::string(heatmap_q_column) + "'");
    // samples lists the q column too, in the last place, whereas out_.samples holds the real
    // samples alone, so the name is added to a copy.
    std::vector<std::string> columns = out_.samples;
    columns.emplace_back(heatmap_q_column);
    if (listed_samples_ != columns) {
      throw Error("samples does not list the columns of data in their order");
    }
    if (listed_sets_ != rows_) throw Error("sets does not list the rows of data in their order");
  }

  bool syntax_error() const { return syntax_error_; }
  std::size_t position() const { return position_; }
  const std::string& message() const { return message_; }

 private:
  enum class Row { Feature, Cluster, Confidence, Set };

  // Returns false so that a handler can record the reason and stop the parse in one statement.
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  // Indexes rows_ with row_, so it may be called inside a column only while row_ is a known row.
  std::string here() const {
    if (depth_ <= 1 || member_ < 0) return "at the top level";
    if (member_ > 0) return "in " + std::string(heatmap_members[member_]);
    if (depth_ == 2) return "in data";
    if (depth_ == 3 && row_ >= 0) {
      return "at data['" + excerpt(column_) + "']['" + excerpt(rows_[row_]) + "']";
    }
    return "at data['" + excerpt(column_) + "']";
  }

  std::string expected_here() const {
    if (member_ > 0) return "an array of texts";
    if (depth_ == 2) return "one object per column";
    if (depth_ == 3) return "one value per row";
    return "an object";
  }

  // Checked before anything else, so a column after the q column is refused, be it a sample or a
  // second q column. That keeps q-values out of the per-sample lists.
  bool column_name(const std::string& name) {
    if (q_seen_) {
      return fail("in data: the column '" + std::string(heatmap_q_column) +
                  "' is not the last one");
    }
    column_ = name;
    q_column_ = name == heatmap_q_column;
    q_seen_ = q_column_;
    if (!q_column_) out_.samples.push_back(name);
    return true;
  }

  bool start_column() {
    row_ = -1;
    return true;
  }

  // The first column must end with the three annotation rows: with 10 rows, the comparison starts
  // at rows_[7]. The test for fewer rows comes first, as the offset would otherwise be negative.
  // In later columns row_name has already refused wrong or surplus names, so only missing rows are
  // left to find.
  bool end_column() {
    const std::size_t seen = static_cast<std::size_t>(row_ + 1);
    if (!rows_known_) {
      const std::size_t annotations = heatmap_annotation_rows.size();
      if (seen < annotations ||
          !std::equal(heatmap_annotation_rows.begin(), heatmap_annotation_rows.end(),
                      rows_.begin() + static_cast<std::ptrdiff_t>(seen - annotations))) {
        return fail("at data['" + excerpt(column_) +
                    "']: the last rows are not cluster, confidence and set");
      }
      rows_known_ = true;
    } else if (seen != rows_.size()) {
      return fail("at data['" + excerpt(column_) + "']: " + std::to_string(seen) +
                  " rows where the first column has " + std::to_string(rows_.size()));
    }
    return true;
  }

  bool row_name(const std::string& name) {
    ++row_;
    const std::size_t row = static_cast<std::size_t>(row_);
    if (rows_known_) {
      // The message is put together without here(), since row_ may lie past the end of rows_ at
      // this point.
      if (row >= rows_.size() || rows_[row] != name) {
        return fail("at data['" + excerpt(column_) + "']: row '" + excerpt(name) + "' where " +
                    (row < rows_.size() ? "the first column has '" + excerpt(rows_[row]) + "'"
                                        : std::string("the first column has no more rows")));
      }
      return true;
    }
    rows_.push_back(name);
    if (name.starts_with(heatmap_feature_prefix)) {
      // The row number equals the number of features only while no other row has come before.
      // After 5 features and the cluster row, a feature at row 6 meets a count of 5 and fails.
      if (row != out_.features.size()) {
        return fail(here() + ": a feature row after the annotation rows");
      }
      out_.features.push_back(name.substr(heatmap_feature_prefix.size()));
      kinds_.push_back(Row::Feature);
      return true;
    }
    if (name == heatmap_annotation_rows[0]) {
      kinds_.push_back(Row::Cluster);
    } else if (name == heatmap_annotation_rows[1]) {
      kinds_.push_back(Row::Confidence);
    } else if (name == heatmap_annotation_rows[2]) {
      kinds_.push_back(Row::Set);
    } else {
      return fail(here() +
                  ": a row that is neither a feature (hmap_...) nor cluster, "
                  "confidence or set");
    }
    return true;
  }

  // Sends each scalar to its list. In data, kinds_ has an entry for row_, because row_name runs
  // before the value and refuses unknown rows.
  bool cell(const Scalar& value) {
    if (depth_ == 2 && member_ > 0) return listed(value);
    if (depth_ != 3 || row_ < 0) return fail(here() + ": expected " + expected_here());
    const Row kind = kinds_[static_cast<std::size_t>(row_)];
    // Annotation rows have no q-value, so their cells in this column are skipped unread.
    if (q_column_) return kind == Row::Feature ? q_value(value) : true;
    switch (kind) {
      case Row::Feature:
        return state(value);
      case Row::Cluster:
        return text_cell(value, out_.clusters, "a cluster label");
      case Row::Set:
        return text_cell(value, out_.sets, "a set name");
      case Row::Confidence:
        return number_or_na(value, out_.confidences, "a confidence");
    }
    return true;
  }

  bool listed(const Scalar& value) {
    const auto* text = std::get_if<std::string_view>(&value);
    if (text == nullptr) return fail(here() + ": expected an array of texts");
    (member_ == 1 ? listed_samples_ : listed_sets_).emplace_back(*text);
    return true;
  }

  static bool is_na(const Scalar& value) {
    const auto* text = std::get_if<std::string_view>(&value);
    return text != nullptr && *text == "NA";
  }

  bool q_value(const Scalar& value) { return number_or_na(value, out_.q_values, "a q-value"); }

  // "NA" is stored as an empty optional and not dropped, so the positions in the list keep
  // matching the samples or features.
  bool number_or_na(const Scalar& value, std::vector<std::optional<double>>& into,
                    const char* what) {
    if (const auto* whole = std::get_if<std::int64_t>(&value)) {
      into.emplace_back(static_cast<double>(*whole));
    } else if (const auto* real = std::get_if<double>(&value)) {
      into.emplace_back(*real);
    } else if (is_na(value)) {
      into.emplace_back(std::nullopt);
    } else {
      return fail(here() + ": expected " + what + " (a number) or \"NA\"");
    }
    return true;
  }

  bool text_cell(const Scalar& value, std::vector<std::string>& into, const char* what) {
    const auto* text = std::get_if<std::string_view>(&value);
    if (text == nullptr) return fail(here() + ": expected " + what + " (a text)");
    into.emplace_back(*text);
    return true;
  }

  // Gives each distinct state a one-byte code in order of appearance: 0, 2, "NA", 2 become 0, 1,
  // 2, 1, with state_values holding "0", "2", "NA". A real number is refused, even 1.0.
  bool state(const Scalar& value) {
    std::string key;
    if (const auto* whole = std::get_if<std::int64_t>(&value)) {
      // The common states take the short way, without building a text.
      if (*whole >= 0 && *whole < static_cast<std::int64_t>(small_codes_.size()) &&
          small_codes_[*whole] >= 0) {
        out_.states.push_back(static_cast<std::uint8_t>(small_codes_[*whole]));
        return true;
      }
      key = std::to_string(*whole);
    } else if (is_na(value)) {
      key = "NA";
    } else {
      return fail(here() + ": expected an alteration state (an integer) or \"NA\"");
    }
    // The proposed code is the current number of states; it is used only if the key is new,
    // otherwise the existing code comes back.
    auto [it, added] = codes_.try_emplace(key, out_.state_values.size());
    if (added) {
      if (out_.state_values.size() == max_states) {
        return fail(here() + ": more than " + std::to_string(max_states) +
                    " different alteration states");
      }
      out_.state_values.push_back(key);
      // Remembers the code of a state from 0 to 15, so that its next occurrence takes the short
      // way above.
      if (const auto* whole = std::get_if<std::int64_t>(&value);
          whole != nullptr && *whole >= 0 &&
          *whole < static_cast<std::int64_t>(small_codes_.size())) {
        small_codes_[*whole] = static_cast<int>(it->second);
      }
    }
    out_.states.push_back(static_cast<std::uint8_t>(it->second));
    return true;
  }

  HeatMap& out_;
  int depth_ = 0;
  int member_ = -1;  // which of heatmap_members is being read
  std::string column_;
  bool q_column_ = false;
  bool q_seen_ = false;
  // Row within the current column; -1 until its first row name has been read.
  int row_ = -1;
  bool rows_known_ = false;
  // The row names as the first column gives them, prefixes included; kinds_ runs parallel.
  std::vector<std::string> rows_;
  std::vector<Row> kinds_;
  std::vector<std::string> listed_samples_;
  std::vector<std::string> listed_sets_;
  // Code by state for the states 0 to 15, where -1 marks one not met yet.
  std::array<int, 16> small_codes_ = [] {
    std::array<int, 16> codes{};
    codes.fill(-1);
    return codes;
  }();
  std::unordered_map<std::string, std::size_t> codes_;
  bool syntax_error_ = false;
  std::size_t position_ = 0;
  std::string message_;
};

}  // namespace

// Puts the source in front of each error. Syntax errors also get a line and column; errors of
// content name the place in the data instead.
HeatMap parse_heatmap(std::string_view text, const std::string& source) {
  HeatMap heatmap;
  HeatMapReader reader(heatmap);
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) {
    if (reader.syntax_error()) {
      // The library counts the characters read, so the offending one lies one before: position 5
      // is offset 4. Zero stays zero, because subtracting from it would wrap around.
      const std::size_t offset = reader.position() == 0 ? 0 : reader.position() - 1;
      throw Error(source + ":" + line_and_column(text, offset) +
                  ": invalid JSON: " + reader.message());
    }
    throw Error(source + ": " + reader.message());
  }
  try {
    reader.finish();
  } catch (const Error& error) {
    throw Error(source + ": " + error.what());
  }
  return heatmap;
}

}  // namespace quorvi::report
