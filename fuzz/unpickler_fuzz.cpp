// Our unpickler on arbitrary bytes: every input gives entries or our error, never a crash, a hang
// or another exception. What the entries declare is checked by the archive reader, not here
// (state_dict_fuzz covers that).
#include <cstdint>

#include "common/error.hpp"
#include "unpickler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view pickle(reinterpret_cast<const char*>(data), size);
  try {
    quorvi::unpickle_state_dict(pickle, "data.pkl");
  } catch (const quorvi::Error&) {
  }
  return 0;
}
