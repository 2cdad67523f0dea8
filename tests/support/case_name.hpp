#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvi::testing_support {

// A parameterised test's name made from the text of its case, so that the name stays the same from
// build to build and `ctest -R` can pick the case: letters and digits are kept, a sign is spelled
// out, any other run of characters becomes one '_'; a long text is cut at a '_' near 60
// characters, and a text that leaves nothing is "empty".
inline std::string case_name(std::string_view text) {
  constexpr std::size_t kLongest = 60;
  std::string name;
  const auto separate = [&] {
    if (!name.empty() && name.back() != '_') name.push_back('_');
  };
  const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A sign starts a number: at the start, after a separator or in an exponent ("1e-05").
    const bool sign =
        (c == '-' || c == '+') &&
        (i == 0 || !alnum(text[i - 1]) ||
         (text[i - 1] == 'e' && i >= 2 && std::isdigit(static_cast<unsigned char>(text[i - 2]))));
    if (alnum(c)) {
      name.push_back(c);
    } else if (sign) {
      separate();
      name += c == '-' ? "minus_" : "plus_";
    } else {
      separate();
    }
    if (name.size() > kLongest) break;
  }
  if (name.size() > kLongest) {
    const std::size_t cut = name.rfind('_', kLongest);
    name.resize(cut == std::string::npos || cut == 0 ? kLongest : cut);
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

}  // namespace quorvi::testing_support
