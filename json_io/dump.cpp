/*
 * Runs a whole value through JsonTokenWriter into a fresh string; the two functions differ only in
 * the style passed.
 */
#include "json_io/json_io.hpp"
#include "json_io/token_writer.hpp"

namespace quorvi {

std::string dump_json(const Json& value) {
  std::string out;
  JsonTokenWriter(out, JsonTokenWriter::Style::Indented).value(value);
  return out;
}

std::string dump_json_compact(const Json& value) {
  std::string out;
  JsonTokenWriter(out, JsonTokenWriter::Style::Compact).value(value);
  return out;
}

}  // namespace quorvi
