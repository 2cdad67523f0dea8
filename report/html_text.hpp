#pragma once

#include <string>
#include <string_view>

namespace quorvi::report {

// Text as the page shows it, in an element or an attribute's value: cohort names, sample labels
// and the classifier's warnings are the user's text, and none of it may become markup.
inline std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace quorvi::report
