#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi {

// Reads a whole file; a failure names the path and the system's reason.
std::string read_file(const std::string& path);

// Reads a file that must be a regular file once links are followed, for inputs that a folder may
// hold besides regular files. It is opened without blocking, so a FIFO is refused rather than
// waited on, and at most the size that the file had when it was opened is read, so a device or a
// growing file cannot fill memory. `what` names the file in the messages of a folder, another
// kind of file and a lack of memory ("parameter file 'x'"); a failed open or read names the path
// and the system's reason.
std::string read_regular_file(const std::string& path, const std::string& what);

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
// names begin with a point. A folder that cannot be listed, a missing one too, is an error that
// names it and the system's reason.
std::vector<std::string> list_visible_entries(const std::string& folder);

// Whether nothing stands at the path. A path that cannot be looked at for another reason (a
// folder on the way that may not be searched, a file where a folder should be) is not missing.
bool is_missing(const std::string& path);

}  // namespace quorvi
