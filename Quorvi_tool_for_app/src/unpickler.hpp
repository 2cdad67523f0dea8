#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi {

// The element types of the storages that a saved state dictionary may refer to.
enum class StorageType { Float32, Float64, Float16, BFloat16 };

std::size_t element_size(StorageType type);
const char* storage_type_name(StorageType type);

// A tensor as the pickle describes it: a view into one storage record of the archive. Nothing here
// has been checked against the record yet; that is the archive reader's job.
struct TensorReference {
  std::string storage_key;  // the record "data/<key>"
  StorageType type = StorageType::Float32;
  std::int64_t storage_numel = 0;  // elements of the storage, as the pickle declares them
  std::int64_t storage_offset = 0;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> stride;
};

struct PickledEntry {
  std::string name;
  TensorReference tensor;
};

// Reads the `data.pkl` record of a saved state dictionary: a pickle of protocol 2 holding an
// ordered dictionary (or a plain one) from entry names to tensors, in stored order.
//
// The tensor library's own pickle loader in our version turns the ordered dictionary's class into
// None and cannot read these files, so this is a reader of our own. It is deliberately narrow: it
// knows the few opcodes and globals that saving a state dictionary produces and rejects everything
// else (other classes, such as a whole pickled network, other opcodes, a truncated stream), because
// a general unpickler would execute whatever the file names. `source` names the file in messages.
std::vector<PickledEntry> unpickle_state_dict(std::string_view pickle, const std::string& source);

}  // namespace quorvi
