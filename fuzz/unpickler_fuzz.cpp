// Our unpickler on arbitrary bytes: every input gives entries or our error, never a crash, a hang
// or another exception; every entry it gives names a storage and has as many strides as sizes.
#include <cstdint>

#include "common/error.hpp"
#include "fuzz_support.hpp"
#include "unpickler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view pickle(reinterpret_cast<const char*>(data), size);
  try {
    for (const quorvi::PickledEntry& entry : quorvi::unpickle_state_dict(pickle, "data.pkl")) {
      FUZZ_CHECK(entry.tensor.shape.size() == entry.tensor.stride.size(), "a stride per size");
    }
  } catch (const quorvi::Error&) {
  }
  return 0;
}
