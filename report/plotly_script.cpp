/*
 * Locates the chart library and reads it into memory for use inside a page. The candidate paths
 * come from the running program's own location, and the reader takes the first that exists.
 */
#include "report/plotly_script.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/error.hpp"
#include "common/files.hpp"
#include "common/platform.hpp"

namespace quorvi::report {

std::vector<std::string> plotly_places() {
  std::error_code ec;
  const std::filesystem::path program = platform::executable_path(ec);
  if (ec) throw Error("cannot find the program's own folder: " + ec.message());
  const std::filesystem::path folder = program.parent_path();
  // A program in /opt/q/bin gives /opt/q/bin/plotly.min.js first, then
  // /opt/q/share/quorvi/plotly.min.js.
  return {(folder / plotly_file_name).string(),
          (folder.parent_path() / "share" / "quorvi" / plotly_file_name).string()};
}

std::string read_plotly_script(const std::vector<std::string>& places) {
  for (const std::string& place : places) {
    if (!std::filesystem::exists(place)) continue;
    std::string script = read_file(place);
    std::string lower = script;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // HTML matches tag names without regard to case, hence the lower-cased copy; the unchanged
    // text is what gets returned.
    if (lower.find("</script") != std::string::npos || lower.find("<!--") != std::string::npos) {
      throw Error("plotly.js '" + place +
                  "' holds a text that cannot stand inside a page's script");
    }
    return script;
  }
  std::string looked;
  for (const std::string& place : places) looked += (looked.empty() ? "'" : ", '") + place + "'";
  throw Error("plotly.js not found (looked for " + looked +
              "); scripts/setup installs it and the build copies it beside the program");
}

}  // namespace quorvi::report
