// The whole parameter-archive reader on arbitrary bytes, as a file: the zip container, its
// records and the pickle. Every input gives tensors whose values fill their shapes, or our error;
// any other exception that escapes is a finding like a crash.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>

#include "common/error.hpp"
#include "fuzz_support.hpp"
#include "state_dict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/state_dict_fuzz_" + std::to_string(::getpid()) + ".pt";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    for (const quorvi::StoredTensor& tensor : quorvi::read_state_dict(path)) {
      std::int64_t elements = 1;
      for (std::int64_t extent : tensor.shape) elements *= extent;
      FUZZ_CHECK(elements == static_cast<std::int64_t>(tensor.values.size()),
                 "the values fill the shape");
    }
  } catch (const quorvi::Error&) {
  }
  return 0;
}
