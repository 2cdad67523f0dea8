// The JSON reader. It reads what Python's json.load reads and builds the value that Python would
// write back unchanged: NaN, Infinity and -Infinity are numbers, a number beyond a double's range
// is infinite, an integer keeps its digits whatever its size, and an unpaired surrogate escape is
// kept (code_units.hpp). Anything after the value but white space is an error.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "common/error.hpp"
#include "common/number_format.hpp"
#include "common/text_position.hpp"
#include "common/utf8.hpp"
#include "json_io/code_units.hpp"
#include "json_io/json_io.hpp"

namespace quorvi {
namespace {

// Deeper values than this are refused: the writer recurses once per level, as Python's does
// (whose reader stops near the same depth), and a log nested 10^5 deep would overflow the stack
// while it is written back.
constexpr std::size_t kMaxDepth = 1000;

enum class Token {
  begin_object,
  end_object,
  begin_array,
  end_array,
  name_separator,
  value_separator,
  string,
  number,
  literal,  // true, false, null
  end_of_input,
  invalid,
};

const char* name_of(Token token) {
  switch (token) {
    case Token::begin_object:
      return "'{'";
    case Token::end_object:
      return "'}'";
    case Token::begin_array:
      return "'['";
    case Token::end_array:
      return "']'";
    case Token::name_separator:
      return "':'";
    case Token::value_separator:
      return "','";
    case Token::string:
      return "string literal";
    case Token::number:
      return "number literal";
    case Token::literal:
      return "literal";
    case Token::end_of_input:
      return "end of input";
    case Token::invalid:
      break;
  }
  return "<parse error>";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one JSON text. Each token is scanned on demand into `value` (strings, numbers,
// literals); a token that cannot be scanned records why and where.
class Parser {
 public:
  Parser(std::string_view text, const std::string& source) : text_(text), source_(source) {
    // A leading byte order mark is skipped, as Python's json.loads skips it in bytes.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
  }

  Json parse() {
    Json value = parse_value(next());
    expect(next(), Token::end_of_input, "value", "end of input");
    return value;
  }

 private:
  // ---- tokens ----

  Token next() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
    start_ = pos_;
    if (pos_ == text_.size()) return Token::end_of_input;
    switch (text_[pos_]) {
      case '{':
        ++pos_;
        return Token::begin_object;
      case '}':
        ++pos_;
        return Token::end_object;
      case '[':
        ++pos_;
        return Token::begin_array;
      case ']':
        ++pos_;
        return Token::end_array;
      case ':':
        ++pos_;
        return Token::name_separator;
      case ',':
        ++pos_;
        return Token::value_separator;
      case '"':
        return scan_string();
      case 't':
        return scan_literal("true", Json(true));
      case 'f':
        return scan_literal("false", Json(false));
      case 'n':
        return scan_literal("null", Json(nullptr));
      case 'N':
        return scan_literal("NaN", Json(std::numeric_limits<double>::quiet_NaN()));
      case 'I':
        return scan_literal("Infinity", Json(std::numeric_limits<double>::infinity()));
      case '-':
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == 'I') {
          return scan_literal("-Infinity", Json(-std::numeric_limits<double>::infinity()));
        }
        return scan_number();
      default:
        if (is_digit(text_[pos_])) return scan_number();
        return invalid("invalid literal", pos_);
    }
  }

  // Records a token that cannot be read; `at` is the offset of the byte that gives it away.
  Token invalid(const char* reason, std::size_t at) {
    reason_ = reason;
    error_at_ = at;
    return Token::invalid;
  }

  Token scan_literal(std::string_view word, Json value) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (pos_ + k == text_.size() || text_[pos_ + k] != word[k]) {
        return invalid("invalid literal", pos_ + k);
      }
    }
    pos_ += word.size();
    value_ = std::move(value);
    return word == "true" || word == "false" || word == "null" ? Token::literal : Token::number;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, the grammar of JSON and of Python's reader.
  Token scan_number() {
    std::size_t i = pos_;
    auto digits = [&] {
      std::size_t from = i;
      while (i < text_.size() && is_digit(text_[i])) ++i;
      return i > from;
    };
    if (text_[i] == '-') ++i;
    if (i < text_.size() && text_[i] == '0') {
      ++i;
    } else if (!digits()) {
      return invalid("invalid number; expected digit after '-'", i);
    }
    bool integer = true;
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      if (!digits()) return invalid("invalid number; expected digit after '.'", i);
      integer = false;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      bool sign = i < text_.size() && (text_[i] == '+' || text_[i] == '-');
      if (sign) ++i;
      if (!digits()) {
        return invalid(sign ? "invalid number; expected digit after exponent sign"
                            : "invalid number; expected '+', '-', or digit after exponent",
                       i);
      }
      integer = false;
    }
    const std::string_view literal = text_.substr(pos_, i - pos_);
    pos_ = i;
    value_ = integer ? integer_value(literal) : Json(*parse_real(literal));
    return Token::number;
  }

  // Python reads an integer of any size; one beyond 64 bits keeps its digits.
  static Json integer_value(std::string_view literal) {
    const char* end = literal.data() + literal.size();
    std::int64_t value = 0;
    if (std::from_chars(literal.data(), end, value).ec == std::errc()) return Json(value);
    std::uint64_t unsigned_value = 0;
    if (literal.front() != '-' &&
        std::from_chars(literal.data(), end, unsigned_value).ec == std::errc()) {
      return Json(unsigned_value);
    }
    return integer_literal(literal);
  }

  Token scan_string() {
    std::string bytes;
    std::string escaped_bytes;  // a run of \udc80 to \udcff not yet appended
    auto flush = [&] {
      json_text::append_escaped_bytes(bytes, escaped_bytes);
      escaped_bytes.clear();
    };
    std::size_t i = pos_ + 1;
    for (;;) {
      if (i == text_.size()) return invalid("invalid string: missing closing quote", i);
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') break;
      if (c < 0x20) return invalid("invalid string: control character must be escaped", i);
      if (c != '\\') {
        unsigned code = 0;
        std::size_t length = utf8_sequence_at(text_, i, code);
        if (length == 0) return invalid("invalid string: ill-formed UTF-8 byte", i);
        flush();
        bytes.append(text_.substr(i, length));
        i += length;
        continue;
      }
      if (++i == text_.size()) return invalid("invalid string: missing closing quote", i);
      if (text_[i] != 'u') {
        const char plain = unescaped(text_[i]);
        if (plain == 0) return invalid("invalid string: forbidden character after backslash", i);
        flush();
        bytes.push_back(plain);
        ++i;
        continue;
      }
      unsigned code = 0;
      if (!read_hex4(i + 1, code)) return Token::invalid;
      i += 5;
      // A high surrogate and the low one escaped right after it make one character.
      if (code >= 0xD800 && code <= 0xDBFF && text_.substr(i, 2) == "\\u") {
        unsigned low = 0;
        if (!read_hex4(i + 2, low)) return Token::invalid;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
      }
      if (code >= 0xDC80 && code <= 0xDCFF) {
        escaped_bytes.push_back(static_cast<char>(code - 0xDC00));
      } else {
        flush();
        json_text::append_code_point(bytes, code);
      }
    }
    flush();
    pos_ = i + 1;
    value_ = Json(std::move(bytes));
    return Token::string;
  }

  static char unescaped(char c) {
    switch (c) {
      case '"':
        return '"';
      case '\\':
        return '\\';
      case '/':
        return '/';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      default:
        return 0;
    }
  }

  bool read_hex4(std::size_t at, unsigned& code) {
    code = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      int digit = k < text_.size() ? hex_value(text_[k]) : -1;
      if (digit < 0) {
        invalid("invalid string: '\\u' must be followed by 4 hex digits", k);
        return false;
      }
      code = code * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }

  // ---- values ----

  Json parse_value(Token token) {
    switch (token) {
      case Token::begin_object:
        return parse_object();
      case Token::begin_array:
        return parse_array();
      case Token::string:
      case Token::number:
      case Token::literal:
        return std::move(value_);
      default:
        // A token that cannot be read, where any value may stand, needs no list of what may.
        fail(token, "value", token == Token::invalid ? nullptr : "'[', '{', or a literal");
    }
  }

  Json parse_object() {
    enter();
    Json object = Json::object();
    Token token = next();
    if (token != Token::end_object) {
      for (;;) {
        expect(token, Token::string, "object key", "string literal");
        std::string name = std::move(value_.get_ref<std::string&>());
        expect(next(), Token::name_separator, "object separator", "':'");
        // A repeated name keeps its first place and takes the last value, as in Python.
        object[std::move(name)] = parse_value(next());
        token = next();
        if (token == Token::end_object) break;
        expect(token, Token::value_separator, "object", "'}'");
        token = next();
      }
    }
    --depth_;
    return object;
  }

  Json parse_array() {
    enter();
    Json array = Json::array();
    Token token = next();
    if (token != Token::end_array) {
      for (;;) {
        array.push_back(parse_value(token));
        token = next();
        if (token == Token::end_array) break;
        expect(token, Token::value_separator, "array", "']'");
        token = next();
      }
    }
    --depth_;
    return array;
  }

  void enter() {
    if (++depth_ > kMaxDepth) {
      throw Error(source_ + ":" + line_and_column(text_, start_) +
                  ": invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
  }

  void expect(Token token, Token wanted, const char* context, const char* wanted_name) {
    if (token != wanted) fail(token, context, wanted_name);
  }

  [[noreturn]] void fail(Token token, const char* context, const char* wanted_name) {
    std::string reason = std::string("syntax error while parsing ") + context + " - ";
    std::size_t at = start_;
    if (token == Token::invalid) {
      at = error_at_;
      std::string_view read = text_.substr(start_, std::min(at + 1, text_.size()) - start_);
      reason += reason_ + "; last read: '" + excerpt(read) + "'";
    } else {
      reason += std::string("unexpected ") + name_of(token);
    }
    if (wanted_name != nullptr) reason += std::string("; expected ") + wanted_name;
    throw Error(source_ + ":" + line_and_column(text_, at) + ": invalid JSON: " + reason);
  }

  std::string_view text_;
  const std::string& source_;
  std::size_t pos_ = 0;    // next byte to scan
  std::size_t start_ = 0;  // first byte of the last token
  std::size_t depth_ = 0;
  Json value_;  // the value of the last string, number or literal token
  std::string reason_;
  std::size_t error_at_ = 0;
};

}  // namespace

Json parse_json(std::string_view text, const std::string& source_name) {
  return Parser(text, source_name).parse();
}

}  // namespace quorvi
