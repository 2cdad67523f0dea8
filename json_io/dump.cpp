#include "json_io/json_io.hpp"
#include "json_io/layout_writer.hpp"

namespace quorvi {

std::string dump_json(const Json& value) {
  std::string out;
  JsonLayoutWriter(out, JsonLayoutWriter::Layout::Indented).value(value);
  return out;
}

std::string dump_json_compact(const Json& value) {
  std::string out;
  JsonLayoutWriter(out, JsonLayoutWriter::Layout::Compact).value(value);
  return out;
}

}  // namespace quorvi
