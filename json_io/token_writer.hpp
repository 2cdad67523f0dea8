#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json_io/json_io.hpp"

namespace quorvi {

// Appends `text` as a JSON string, quotes included, with the escapes of dump_json.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Appends a real as dump_json writes it: repr form, NaN and Infinity as Python writes them.
void append_json_real(std::string& out, double value);

// Appends an integer as dump_json writes it.
inline void append_json_integer(std::string& out, std::int64_t value) {
  if (value >= 0 && value <= 9) {
    out.push_back(static_cast<char>('0' + value));
    return;
  }
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Writes JSON text token by token in the styles of dump_json and dump_json_compact, so that a
// value too large to hold as a tree can be written as it is produced. The text goes to the end of
// a buffer that the caller owns and may drain at any point (hand on what it holds, then clear it):
// the writer keeps its place apart from the text.
//
// The caller keeps the grammar: a member name before each value inside an object, none inside an
// array, each begin matched by its end. The writer adds the separators, line breaks and
// indentation, and writes a container that ends empty as two brackets.
class JsonTokenWriter {
 public:
  enum class Style { Indented, Compact };

  // The member names that many objects repeat in the same order (the columns of a table written
  // row by row): escaped once, and laid out once with their separators for the level they are
  // written at.
  class RepeatedNames {
   public:
    template <typename Names>
    explicit RepeatedNames(const Names& names) {
      for (const auto& name : names) quoted_.push_back(json_string(name));
    }
    std::size_t size() const { return quoted_.size(); }

   private:
    friend class JsonTokenWriter;
    std::vector<std::string> quoted_;
    std::vector<std::string> laid_out_;  // a comma, the line break and indentation, name, separator
    std::size_t laid_out_for_ = 0;       // the writer's style key they were laid out for; 0: none
  };

  explicit JsonTokenWriter(std::string& out, Style style = Style::Indented);

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member name, escaped here.
  void name(std::string_view name) {
    start_member();
    append_json_string(out_, name);
    out_.append(name_separator_);
  }
  // All the members of `names`, in their order: append_value(i, out) appends the JSON text of
  // member i's value, a scalar, to out.
  template <typename AppendValue>
  void members(RepeatedNames& names, AppendValue&& append_value) {
    const std::size_t count = names.size();
    if (count == 0) return;
    if (names.laid_out_for_ != layout_key()) lay_out(names);
    // Held in locals: every byte appended may alias the members, which would be read again.
    std::string& out = out_;
    const std::string* const laid_out = names.laid_out_.data();
    const std::size_t skip = empty_ ? 1 : 0;  // no comma before an object's first member
    empty_ = false;
    out.append(laid_out[0].data() + skip, laid_out[0].size() - skip);
    append_value(std::size_t(0), out);
    for (std::size_t i = 1; i < count; ++i) {
      out.append(laid_out[i]);
      append_value(i, out);
    }
  }

  // Scalar values.
  void string(std::string_view text) {
    start_value();
    append_json_string(out_, text);
  }
  void integer(std::int64_t value) {
    start_value();
    append_json_integer(out_, value);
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
  void lay_out(RepeatedNames& names) const;
  void close(char bracket);

  // A value's separators: none after a member name, else a comma after the previous element and
  // a line of its own. At the top level a value stands alone.
  void start_value() {
    if (after_name_) {
      after_name_ = false;
    } else if (depth_ > 0) {
      start_element();
    }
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
  // What a laid-out name depends on, the depth and the style, as one number that is never 0.
  std::size_t layout_key() const { return 2 * depth_ + (indented_ ? 2 : 1); }

  std::string& out_;
  bool indented_;
  const char* name_separator_;
  std::string line_;  // a line break and the indentation of the deepest level so far
  std::size_t depth_ = 0;
  bool empty_ = true;  // no element yet in the innermost open container
  bool after_name_ = false;
};

}  // namespace quorvi
