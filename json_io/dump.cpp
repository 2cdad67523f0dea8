// The JSON writer, in the form of Python's json.dump with ensure_ascii: whatever the reader
// (parse.cpp) reads comes back as Python would write it.
#include <cmath>

#include "common/error.hpp"
#include "common/number_format.hpp"
#include "json_io/code_units.hpp"
#include "json_io/json_io.hpp"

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

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const json_text::Unit unit = json_text::unit_at(text, i);
    i += unit.length;
    if (unit.code > 0xFFFF) {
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
        if (unit.code < 0x20 || unit.code >= 0x7F) {
          append_unicode_escape(out, unit.code);
        } else {
          out.push_back(static_cast<char>(unit.code));
        }
    }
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
      if (std::optional<std::string_view> digits = integer_literal_digits(value)) {
        out.append(*digits);
        return;
      }
      break;
    case Json::value_t::discarded:
      break;
  }
  throw Error("a value that JSON cannot hold");
}

}  // namespace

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

}  // namespace quorvi
