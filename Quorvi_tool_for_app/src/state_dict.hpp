#pragma once

#include <cstdint>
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

// Reads a parameter file written by torch.save(module.state_dict(), path): a zip archive with the
// pickle `data.pkl` and one record per storage. Storages of 32-, 64- and 16-bit floats and
// bfloat16 are read, with any storage offset and strides; other values are rounded to the nearest
// 32-bit float. Every size and index that the pickle declares is checked against the byte size of
// its record before it is used. A folder, a file that is not a complete zip archive, the legacy
// format without the zip container, a whole pickled network or any other content is an error
// that names the path and what is wrong.
StateDict read_state_dict(const std::string& path);

}  // namespace quorvi
