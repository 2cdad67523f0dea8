#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "json_io/json_io.hpp"

namespace quorvi {

// Appends `text` as a JSON string, quotes included, with the escapes of dump_json.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Appends a real as dump_json writes it: repr form, NaN and Infinity as Python writes them.
void append_json_real(std::string& out, double value);

// Writes JSON text token by token in the layouts of dump_json and dump_json_compact, so that a
// value too large to hold as a tree can be written as it is produced. The text goes to the end of
// a buffer that the caller owns and may drain at any point (hand on what it holds, then clear it):
// the writer keeps its place apart from the text.
//
// The caller keeps the grammar: a member name before each value inside an object, none inside an
// array, each begin matched by its end. The writer adds the separators, line breaks and
// indentation, and writes a container that ends empty as two brackets.
class JsonLayoutWriter {
 public:
  enum class Layout { Indented, Compact };

  // A member name that many objects repeat (a column name in every row, say): it is escaped once,
  // and laid out once with its separators for the level it is written at.
  class RepeatedName {
   public:
    explicit RepeatedName(std::string_view name) : quoted_(json_string(name)) {}

   private:
    friend class JsonLayoutWriter;
    std::string quoted_;
    std::string laid_out_;  // a comma, the line break and indentation, the name, its separator
    std::size_t depth_ = 0;
    bool indented_ = false;
  };

  explicit JsonLayoutWriter(std::string& out, Layout layout = Layout::Indented);

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member name, escaped here; or one already in its JSON form (from json_string), which a
  // writer of many members of the same names prepares once.
  void name(std::string_view name) {
    start_member();
    append_json_string(out_, name);
    out_.append(name_separator_);
  }
  void json_name(std::string_view quoted_name) {
    start_member();
    out_.append(quoted_name);
    out_.append(name_separator_);
  }

  void name(RepeatedName& name) {
    if (name.laid_out_.empty() || name.depth_ != depth_ || name.indented_ != indented_) {
      lay_out(name);
    }
    const std::size_t skip = empty_ ? 1 : 0;  // no comma before the first member
    out_.append(name.laid_out_.data() + skip, name.laid_out_.size() - skip);
    empty_ = false;
    after_name_ = true;
  }

  // Scalar values.
  void string(std::string_view text) {
    start_value();
    append_json_string(out_, text);
  }
  void integer(std::int64_t value) {
    start_value();
    if (value >= 0 && value <= 9) {
      out_.push_back(static_cast<char>('0' + value));
      return;
    }
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  void real(double value) {
    start_value();
    append_json_real(out_, value);
  }
  void boolean(bool value) {
    start_value();
    out_.append(value ? "true" : "false");
  }
  void null() {
    start_value();
    out_.append("null");
  }
  // A value already in its JSON form: a string from json_string, say, written many times.
  void json_value(std::string_view text) {
    start_value();
    out_.append(text);
  }

  // A whole value, containers and all.
  void value(const Json& value);

 private:
  void open(char bracket);
  void lay_out(RepeatedName& name) const;
  void close(char bracket);

  // A value's separators: none after a member name, else a comma after the previous element and
  // a line of its own. At the top level a value stands alone.
  void start_value() {
    if (after_name_) {
      after_name_ = false;
    } else if (depth_ > 0) {
      start_element();
    }
    empty_ = false;
  }
  void start_member() {
    start_element();
    after_name_ = true;
  }
  void start_element() {
    if (!empty_) out_.push_back(',');
    empty_ = false;
    new_line();
  }
  void new_line() { out_.append(line_.data(), line_length(depth_)); }
  std::size_t line_length(std::size_t depth) const { return indented_ ? 1 + 4 * depth : 0; }

  std::string& out_;
  bool indented_;
  const char* name_separator_;
  std::string line_;  // a line break and the indentation of the deepest level so far
  std::size_t depth_ = 0;
  bool empty_ = true;  // no element yet in the innermost open container
  bool after_name_ = false;
};

}  // namespace quorvi
