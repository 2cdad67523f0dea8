#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvi {

// Reads a whole file; a failure names the path and the system's reason.
std::string read_file(const std::string& path);

// Writes through a temporary file in the same folder, flushed to disk and renamed into place, so
// that no reader ever sees a partial file and a failed write leaves the old file as it was. An
// existing file keeps its permission bits.
void write_file_atomically(const std::string& path, std::string_view content);

// The names of a folder's entries in the order the file system lists them, without those whose
// names begin with a point. A folder that is missing or cannot be listed gives no entries.
std::vector<std::string> list_visible_entries(const std::string& folder);

}  // namespace quorvi
