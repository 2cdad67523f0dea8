#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvi {

using Json = nlohmann::ordered_json;

// Parses JSON text keeping the order of object members. A syntax error names the source, line
// and column.
Json parse_json(std::string_view text, const std::string& source_name);
Json read_json_file(const std::string& path);

// The byte-exact text of Python's json.dump(value, f, indent=4): four spaces a level, ", " turned
// into a line break, ": " after names, empty containers as two brackets, non-ASCII and control
// characters as \u escapes, integers bare, reals in repr form (NaN and Infinity as Python writes
// them), no final line break.
std::string dump_json(const Json& value);

// The compact form: no white space at all between tokens, escapes as above.
std::string dump_json_compact(const Json& value);

// Writes dump_json(value) atomically.
void write_json_file(const std::string& path, const Json& value);

// Checked access that names the source and the JSON path ("log.json: member 'uploaded' ...").
const Json& member(const Json& object, const std::string& name, const std::string& where);

}  // namespace quorvi
