#pragma once

#include <functional>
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

// The same, for content made piece by piece: `produce` is handed a function that appends a piece
// to the temporary file, so that a large file is never held whole in memory. A failure of the
// write or an exception from `produce` removes the temporary file and leaves the old one.
using PieceWriter = std::function<void(std::string_view)>;
void write_file_atomically_in_pieces(const std::string& path,
                                     const std::function<void(const PieceWriter&)>& produce);

// The names of a folder's entries in the order the file system lists them, without those whose
// names begin with a point. A folder that is missing or cannot be listed gives no entries.
std::vector<std::string> list_visible_entries(const std::string& folder);

}  // namespace quorvi
