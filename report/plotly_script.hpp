#pragma once

#include <string>
#include <vector>

namespace quorvi::report {

// The file name of the chart library, as its package ships it.
inline constexpr const char* plotly_file_name = "plotly.min.js";

// Where the program looks for the chart library, in this order: beside its own executable (a
// build tree), then in share/quorvi/ beside the executable's folder (an installed tree).
std::vector<std::string> plotly_places();

// The first of the places that holds the library, read whole. It is inlined in a script element,
// so a text that would end that element early is refused.
std::string read_plotly_script(const std::vector<std::string>& places);

}  // namespace quorvi::report
