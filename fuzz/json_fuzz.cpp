// The JSON reader on arbitrary bytes. Any input either parses or fails with our error; a value
// that parses is written in both forms, each of which reads back to the same value and is
// rewritten byte for byte.
#include <cstdint>

#include "common/error.hpp"
#include "fuzz_support.hpp"
#include "json_io/json_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quorvi::Json value;
  try {
    value = quorvi::parse_json(text, "input.json");
  } catch (const quorvi::Error&) {
    return 0;
  }
  for (bool compact : {false, true}) {
    std::string written = compact ? quorvi::dump_json_compact(value) : quorvi::dump_json(value);
    quorvi::Json again = quorvi::parse_json(written, "written.json");
    FUZZ_CHECK(again == value, "a written value reads back the same");
    std::string rewritten = compact ? quorvi::dump_json_compact(again) : quorvi::dump_json(again);
    FUZZ_CHECK(rewritten == written, "writing is stable");
  }
  return 0;
}
