#include "common/number_format.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quorvi {
namespace {

// Splits the shortest round-trip text of a finite, non-zero magnitude into its significant digits
// and its decimal exponent (value = d.ddd x 10^exponent).
void shortest_digits(double magnitude, std::string& digits, int& exponent) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a double
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e_pos = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exp_text = text.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
}

void append_exponent_form(std::string& out, const std::string& digits, int exponent) {
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out.push_back('0');
  out.append(std::to_string(magnitude));
}

void append_positional_form(std::string& out, const std::string& digits, int exponent) {
  int point = exponent + 1;  // digits before the decimal point
  int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (point < count) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - count), '0');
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
  std::string digits;
  int exponent = 0;
  shortest_digits(magnitude, digits, exponent);
  // Python's repr switches to exponent form below 1e-4 and from 1e16 on.
  if (exponent < -4 || exponent >= 16) {
    append_exponent_form(out, digits, exponent);
  } else {
    append_positional_form(out, digits, exponent);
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
  double value = 0.0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow without a value; strtod gives the limits that a
    // Python reader would (infinity, zero).
    std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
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

}  // namespace quorvi
