#include "json_io/json_io.hpp"

#include <cmath>

#include "common/error.hpp"
#include "common/files.hpp"
#include "common/number_format.hpp"

namespace quorvi {
namespace {

std::string line_and_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

// code is one UTF-16 code unit, so four digits hold it (written by hand: a formatted print of an
// unsigned into a small buffer draws a truncation warning from the optimiser).
void append_unicode_escape(std::string& out, unsigned code) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(code >> shift) & 0xF]);
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not well formed.
std::size_t decode_utf8(std::string_view text, std::size_t i, unsigned& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : (lead >= 0xC2 ? 2 : 0));
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  code = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Python's ensure_ascii escaping. A byte that is not part of well-formed UTF-8 is written as the
// lone surrogate that Python's file-system decoding gives it, so nothing is lost.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      unsigned code = 0;
      std::size_t length = decode_utf8(text, i, code);
      if (length == 0) {
        append_unicode_escape(out, 0xDC00 + c);
        ++i;
        continue;
      }
      if (code > 0xFFFF) {
        code -= 0x10000;
        append_unicode_escape(out, 0xD800 + (code >> 10));
        append_unicode_escape(out, 0xDC00 + (code & 0x3FF));
      } else {
        append_unicode_escape(out, code);
      }
      i += length;
      continue;
    }
    switch (c) {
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
        if (c < 0x20 || c == 0x7F) {
          append_unicode_escape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
  } else if (std::isinf(value)) {
    out.append(value < 0 ? "-Infinity" : "Infinity");
  } else {
    append_real(out, value);
  }
}

struct Layout {
  int indent;  // spaces a level; negative for the compact form
  const char* name_separator;
};

void append_newline(std::string& out, const Layout& layout, int level) {
  if (layout.indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(layout.indent * level), ' ');
}

void append_value(std::string& out, const Json& value, const Layout& layout, int level) {
  switch (value.type()) {
    case Json::value_t::null:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      out.append(std::to_string(value.get<std::int64_t>()));
      return;
    case Json::value_t::number_unsigned:
      out.append(std::to_string(value.get<std::uint64_t>()));
      return;
    case Json::value_t::number_float:
      append_float(out, value.get<double>());
      return;
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      if (value.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_newline(out, layout, level + 1);
        append_value(out, element, layout, level + 1);
      }
      append_newline(out, layout, level);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [name, element] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_newline(out, layout, level + 1);
        append_string(out, name);
        out.append(layout.name_separator);
        append_value(out, element, layout, level + 1);
      }
      append_newline(out, layout, level);
      out.push_back('}');
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  throw Error("a value that JSON cannot hold");
}

// Deeper values than this are refused when read: the writer recurses once per level, as Python's
// does (whose reader stops near the same depth), and a log nested 10^5 deep would overflow the
// stack while it is written back.
constexpr std::size_t kMaxDepth = 1000;

// Builds the value as the library's own parser does, but stops beyond kMaxDepth and keeps the
// position and reason of any error. The library reports a number too large for a double (1e400)
// as an out_of_range exception without a position; here it gets one like any syntax error.
class BoundedDomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit BoundedDomBuilder(Json& root) : json_sax_dom_parser(root, false) {}

  bool start_object(std::size_t elements) {
    return deeper() && json_sax_dom_parser::start_object(elements);
  }
  bool start_array(std::size_t elements) {
    return deeper() && json_sax_dom_parser::start_array(elements);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*token*/, const Exception& error) {
    position_ = position;
    reason_ = reason_of(error.what());
    return false;
  }

  bool too_deep() const { return depth_ > kMaxDepth; }
  std::size_t error_position() const { return position_; }
  const std::string& error_reason() const { return reason_; }

 private:
  bool deeper() { return ++depth_ <= kMaxDepth; }

  // The library's text starts with its exception name and, for syntax errors, repeats the
  // position ("[json.exception.parse_error.101] parse error at line 1, column 2: ..."); keep the
  // reason alone.
  static std::string reason_of(std::string_view what) {
    std::size_t name_end = what.find("] ");
    if (name_end != std::string_view::npos) what.remove_prefix(name_end + 2);
    if (what.starts_with("parse error")) {
      std::size_t cut = what.find(": ");
      if (cut != std::string_view::npos) what.remove_prefix(cut + 2);
    }
    // The text read so far of the failing token can be a whole megabyte-long string.
    constexpr std::string_view kLastRead = "; last read: '";
    std::size_t quoted = what.find(kLastRead);
    if (quoted == std::string_view::npos || !what.ends_with('\'')) return std::string(what);
    std::string_view token = what.substr(quoted + kLastRead.size());
    token.remove_suffix(1);
    return std::string(what.substr(0, quoted + kLastRead.size())) + excerpt(token) + "'";
  }

  std::size_t depth_ = 0;
  std::size_t position_ = 0;
  std::string reason_;
};

// Offset of the first bracket that opens a value deeper than kMaxDepth; the text before it is
// well-formed JSON, since the parser got that far.
std::size_t opening_beyond_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

}  // namespace

Json parse_json(std::string_view text, const std::string& source_name) {
  Json value;
  BoundedDomBuilder builder(value);
  if (Json::sax_parse(text.begin(), text.end(), &builder)) return value;
  if (builder.too_deep()) {
    throw Error(source_name + ":" + line_and_column(text, opening_beyond_depth(text)) +
                ": invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  std::size_t offset = builder.error_position() == 0 ? 0 : builder.error_position() - 1;
  throw Error(source_name + ":" + line_and_column(text, offset) +
              ": invalid JSON: " + builder.error_reason());
}

Json read_json_file(const std::string& path) { return parse_json(read_file(path), path); }

std::string dump_json(const Json& value) {
  std::string out;
  append_value(out, value, Layout{4, ": "}, 0);
  return out;
}

std::string dump_json_compact(const Json& value) {
  std::string out;
  append_value(out, value, Layout{-1, ":"}, 0);
  return out;
}

void write_json_file(const std::string& path, const Json& value) {
  write_file_atomically(path, dump_json(value));
}

const Json& member(const Json& object, const std::string& name, const std::string& where) {
  if (!object.is_object()) throw Error(where + ": not a JSON object");
  auto it = object.find(name);
  if (it == object.end()) throw Error(where + ": no member '" + name + "'");
  return *it;
}

}  // namespace quorvi
