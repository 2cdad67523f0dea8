#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvi {

// One entry of a saved state dictionary, converted to 32-bit floats in row-major order.
struct StoredTensor {
  std::string name;
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// The entries in stored order.
using StateDict = std::vector<StoredTensor>;

// Sees the entries' names and shapes (their values still empty) before any value is copied, and
// throws if they are not what the caller expects. A file may declare many large views of one
// record; checking its layout first means that only what the caller will use is ever gathered.
using LayoutCheck = std::function<void(const StateDict& layout)>;

// Reads a parameter file written by torch.save(module.state_dict(), path): a zip archive with the
// pickle `data.pkl` and one record per storage, stored or deflated. Storages of 32-, 64- and
// 16-bit floats and bfloat16 are read, with any storage offset and strides; other values are
// rounded to the nearest 32-bit float. Every record's sizes are bounded by the file's size before
// it is read, its checksum is checked, and every size and index that the pickle declares is
// checked against the byte size of its record before it is used. A folder or other file that is
// not regular, a file that is not a complete and consistent zip archive, the legacy format
// without the zip container, a whole pickled network or any other content is an error that names
// the path and what is wrong. Without `check_layout`, every entry is gathered.
StateDict read_state_dict(const std::string& path, const LayoutCheck& check_layout = {});

}  // namespace quorvi
