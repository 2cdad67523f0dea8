#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi {

using Json = nlohmann::ordered_json;

// Parses JSON text as Python's json module reads it, keeping the order of object members (a
// repeated name keeps its first place and its last value):
//   - NaN, Infinity and -Infinity are numbers, and a number beyond a double's range is infinite;
//   - an integer outside the 64-bit ranges keeps its digits (see integer_literal);
//   - an unpaired surrogate escape is kept, \udc80 to \udcff as the raw byte it stands for
//     (json_io/code_units.hpp says how strings hold them);
//   - nothing but white space may follow the value.
// A syntax error names the source, line and column.
Json parse_json(std::string_view text, const std::string& source_name);
Json read_json_file(const std::string& path);

// The byte-exact text of Python's json.dump(value, f, indent=4): four spaces a level, ", " turned
// into a line break, ": " after names, empty containers as two brackets, non-ASCII and control
// characters as \u escapes (a byte that is not UTF-8 as \udc80 to \udcff, an unpaired surrogate
// as itself), integers bare, reals in repr form (NaN and Infinity as Python writes them), no final
// line break. json_io/token_writer.hpp writes the same styles token by token.
std::string dump_json(const Json& value);

// The compact form: no white space at all between tokens, escapes as above.
std::string dump_json_compact(const Json& value);

// Writes dump_json(value) atomically.
void write_json_file(const std::string& path, const Json& value);

// An integer too large for 64 bits, held as its decimal digits (an optional minus sign, then no
// leading zero) so that it is written back exactly. It is a binary value, a kind that JSON text
// never gives, tagged with a subtype of its own; code that looks for numbers does not take it
// for one.
Json integer_literal(std::string_view digits);
std::optional<std::string_view> integer_literal_digits(const Json& value);

// Checked access that names the source and the JSON path ("log.json: member 'uploaded' ...").
const Json& member(const Json& object, const std::string& name, const std::string& where);

}  // namespace quorvi
