// The JSON reader on arbitrary bytes. Any input either parses or fails with our error; a value
// that parses is written in both forms, each of which reads back to the same value and is
// rewritten byte for byte.
#include <cmath>
#include <cstdint>

#include "common/error.hpp"
#include "fuzz_support.hpp"
#include "json_io/json_io.hpp"

namespace {

// Equality in which NaN equals NaN, since NaN is written as NaN and read back as NaN.
bool same_value(const quorvi::Json& a, const quorvi::Json& b) {
  if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>()) &&
      std::isnan(b.get<double>())) {
    return true;
  }
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same_value(x.value(), y.value())) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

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
    FUZZ_CHECK(same_value(again, value), "a written value reads back the same");
    std::string rewritten = compact ? quorvi::dump_json_compact(again) : quorvi::dump_json(again);
    FUZZ_CHECK(rewritten == written, "writing is stable");
  }
  return 0;
}
