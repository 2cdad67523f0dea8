#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi {

// Appends the text that Python's repr() gives for a double: the shortest decimal that reads back
// as the same value, positional for decimal exponents from -4 to 15 (always with a fraction, as in
// "1.0"), otherwise exponent form with a sign and at least two digits ("3.5e-05", "1e+16").
// Non-finite values as "nan", "inf" and "-inf".
void append_real(std::string& out, double value);
std::string format_real(double value);

// Parses a whole field as a number in the forms a spreadsheet export or a Python writer produce:
// optional sign, digits with an optional fraction and exponent, or inf/infinity/nan in any case.
// Anything else, including surrounding white space, gives nullopt. The value is the correctly
// rounded one (a value beyond the range of a double is infinity or zero) with every compiler and
// standard library: every real that the programs read from text is parsed here.
std::optional<double> parse_real(std::string_view text);

// True when the text is a plain integer (optional sign, then digits only).
bool looks_like_integer(std::string_view text);

// A cell's value as an alteration state: truncated toward zero, or nothing when that is not a
// finite number within the range of a signed 64-bit integer.
std::optional<std::int64_t> truncated_integer(double value);

}  // namespace quorvi
