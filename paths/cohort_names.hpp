#pragma once

#include <string>

// How the generator's cohort arguments become the names of its files, sets and legends.

namespace quorvi {

// The text that marks a one-cohort run in place of the second cohort.
inline constexpr const char* no_second_cohort = "noset2";

// Appended to every sample identifier of the second cohort.
inline constexpr const char* second_cohort_suffix = "_2";

// A cohort name loses one trailing "2" when it is loaded, so that a cohort can be compared with
// itself by naming it again with a 2. The loaded name names the cohort's files and set; the view
// files keep the argument as given.
inline bool loses_trailing_two(const std::string& name) {
  return !name.empty() && name.back() == '2';
}
inline std::string without_trailing_two(std::string name) {
  if (loses_trailing_two(name)) name.pop_back();
  return name;
}

}  // namespace quorvi
