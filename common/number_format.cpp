#include "common/number_format.hpp"

#include <fast_float/fast_float.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace quorvi {
namespace {

// The significant digits of the shortest round-trip text of a finite, non-zero magnitude and its
// decimal exponent (value = d.ddd x 10^exponent). Kept on the stack: tables write millions.
struct Digits {
  char text[24];
  int count = 0;
  int exponent = 0;
  std::string_view view(int from = 0, int to = -1) const {
    return {text + from, static_cast<std::size_t>((to < 0 ? count : to) - from)};
  }
};

Digits shortest_digits(double magnitude) {
  char buffer[32];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  (void)ec;  // 32 bytes always suffice for a double
  Digits digits;
  const char* c = buffer;
  for (; c != end && *c != 'e'; ++c) {
    if (*c != '.') digits.text[digits.count++] = *c;
  }
  ++c;  // the 'e'
  if (*c == '+') ++c;
  std::from_chars(c, end, digits.exponent);
  return digits;
}

void append_exponent_form(std::string& out, const Digits& digits) {
  out.push_back(digits.text[0]);
  if (digits.count > 1) {
    out.push_back('.');
    out.append(digits.view(1));
  }
  out.push_back('e');
  out.push_back(digits.exponent < 0 ? '-' : '+');
  int magnitude = digits.exponent < 0 ? -digits.exponent : digits.exponent;
  char buffer[8];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
  (void)ec;
  if (magnitude < 10) out.push_back('0');
  out.append(buffer, end);
}

void append_positional_form(std::string& out, const Digits& digits) {
  int point = digits.exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits.view());
  } else if (point < digits.count) {
    out.append(digits.view(0, point));
    out.push_back('.');
    out.append(digits.view(point));
  } else {
    out.append(digits.view());
    out.append(static_cast<std::size_t>(point - digits.count), '0');
    out.append(".0");
  }
}

}  // namespace

void append_real(std::string& out, double value) {
  if (value != value) {
    out.append("nan");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  double magnitude = std::fabs(value);
  if (magnitude == HUGE_VAL) {
    out.append("inf");
    return;
  }
  if (magnitude == 0.0) {
    out.append("0.0");
    return;
  }
  const Digits digits = shortest_digits(magnitude);
  // Python's repr switches to exponent form below 1e-4 and from 1e16 on.
  if (digits.exponent < -4 || digits.exponent >= 16) {
    append_exponent_form(out, digits);
  } else {
    append_positional_form(out, digits);
  }
}

std::string format_real(double value) {
  std::string out;
  append_real(out, value);
  return out;
}

std::optional<double> parse_real(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  bool had_plus = body.size() < text.size();
  if (body.empty() || body.front() == '+' || (had_plus && body.front() == '-')) return std::nullopt;
  // fast_float rather than std::from_chars: libc++ (up to 14 at least) has no floating-point
  // from_chars, and one parser on every standard library gives one answer everywhere. Its results
  // are the correctly rounded ones that from_chars and strtod give; a value out of range comes out
  // as infinity or zero, which is what a Python reader makes of it.
  double value = 0.0;
  const char* last = body.data() + body.size();
  const auto [end, ec] = fast_float::from_chars(body.data(), last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

bool looks_like_integer(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::int64_t> truncated_integer(double value) {
  const double whole = std::trunc(value);
  // 2^63 is exact in a double, so this bound admits every double that fits; NaN fails both sides.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(whole >= -kLimit && whole < kLimit)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace quorvi
