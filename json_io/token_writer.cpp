// The JSON writer, in the form of Python's json.dump with ensure_ascii: whatever the reader
// (parse.cpp) reads comes back as Python would write it.
#include "json_io/token_writer.hpp"

#include <cmath>

#include "common/error.hpp"
#include "common/number_format.hpp"
#include "json_io/code_units.hpp"

namespace quorvi {
namespace {

void append_unicode_escape(std::string& out, unsigned code) {
  const char* digits = "0123456789abcdef";
  out += {'\\',
          'u',
          digits[(code >> 12) & 0xF],
          digits[(code >> 8) & 0xF],
          digits[(code >> 4) & 0xF],
          digits[code & 0xF]};
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const json_text::Unit unit = json_text::unit_at(text, i);
    // The step is the unit's length in bytes, which must be at least 1 for the loop to end.
    i += unit.length;
    if (unit.code > 0xFFFF) {
      // Codes above 16 bits become a surrogate pair: 0x1F600 leaves the offset 0xF600, whose upper
      // bits give D83D and lower ten bits DE00.
      const unsigned offset = unit.code - 0x10000;
      append_unicode_escape(out, 0xD800 + (offset >> 10));
      append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
      continue;
    }
    switch (unit.code) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        // DEL (0x7F) is escaped too, so the output is printable ASCII only.
        if (unit.code < 0x20 || unit.code >= 0x7F) {
          append_unicode_escape(out, unit.code);
        } else {
          out.push_back(static_cast<char>(unit.code));
        }
    }
  }
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void append_json_real(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
  } else if (std::isinf(value)) {
    out.append(value < 0 ? "-Infinity" : "Infinity");
  } else {
    append_real(out, value);
  }
}

// name_separator_ is chosen from indented_, so indented_ must stay declared before it in the
// class.
JsonTokenWriter::JsonTokenWriter(std::string& out, Style style)
    : out_(out),
      indented_(style == Style::Indented),
      name_separator_(indented_ ? ": " : ":"),
      line_("\n") {}

void JsonTokenWriter::open(char bracket) {
  // Must come first: the separators belong to the enclosing container, whose depth_ and empty_ are
  // replaced below.
  start_value();
  out_.push_back(bracket);
  ++depth_;
  // line_ only grows, and shallower levels use a prefix of it. Depth 2 needs 9 characters, a line
  // break and 8 spaces.
  if (line_.size() < line_length(depth_)) line_.resize(line_length(depth_), ' ');
  empty_ = true;
}

void JsonTokenWriter::close(char bracket) {
  // Lowered first so that the bracket lines up with the line that opened the container. An end
  // without its begin would wrap depth_ around.
  --depth_;
  if (!empty_) new_line();
  out_.push_back(bracket);
  // The closed container is itself an element of its parent, so the parent is not empty; one flag
  // therefore serves all levels.
  empty_ = false;
}

void JsonTokenWriter::lay_out(RepeatedNames& names) const {
  names.laid_out_.clear();
  for (const std::string& quoted : names.quoted_) {
    // Each name gets its comma, the first included; members() skips that one when the object is
    // still empty.
    std::string& laid_out = names.laid_out_.emplace_back(1, ',');
    laid_out.append(line_.data(), line_length(depth_));
    laid_out += quoted;
    laid_out += name_separator_;
  }
  // Recorded last, so that members() reuses the layout until the depth or the style changes.
  names.laid_out_for_ = layout_key();
}

void JsonTokenWriter::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      null();
      return;
    case Json::value_t::boolean:
      boolean(value.get<bool>());
      return;
    case Json::value_t::number_integer:
      integer(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      // Values above the signed 64-bit maximum would turn negative in integer(), so the digits are
      // passed as text.
      json_value(std::to_string(value.get<std::uint64_t>()));
      return;
    case Json::value_t::number_float:
      real(value.get<double>());
      return;
    case Json::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::array:
      begin_array();
      // Recursion goes through the same token calls as a streaming caller, so separators and
      // indentation carry on from the current depth.
      for (const Json& element : value) this->value(element);
      end_array();
      return;
    case Json::value_t::object:
      begin_object();
      for (const auto& [member_name, element] : value.items()) {
        name(member_name);
        this->value(element);
      }
      end_object();
      return;
    case Json::value_t::binary:
      // Integers outside the 64-bit ranges are held as binary values with their digits; any other
      // binary value falls through to the error.
      if (std::optional<std::string_view> digits = integer_literal_digits(value)) {
        json_value(*digits);
        return;
      }
      break;
    case Json::value_t::discarded:
      break;
  }
  // Text appended before the throw stays in the caller's buffer.
  throw Error("a value that JSON cannot hold");
}

}  // namespace quorvi
