/*
 * Joins the JSON parser and writer to files, looks up required members, and carries integers
 * beyond 64 bits as binary values whose subtype tells them apart.
 */
#include "json_io/json_io.hpp"

#include "common/error.hpp"
#include "common/files.hpp"
#include "common/where.hpp"

namespace quorvi {
namespace {

// Marks a binary value as the digits of an integer; any other subtype is not ours.
constexpr std::uint64_t kIntegerDigitsSubtype = 0x696E74;  // "int"

}  // namespace

Json read_json_file(const std::string& path) { return parse_json(read_file(path), path); }

// The text is complete before the file write starts, so a failure in dump_json leaves the path
// untouched.
void write_json_file(const std::string& path, const Json& value) {
  write_file_atomically(path, dump_json(value));
}

Json integer_literal(std::string_view digits) {
  return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()),
                      kIntegerDigitsSubtype);
}

// The view points into the bytes of `value`, so it must not outlive them.
std::optional<std::string_view> integer_literal_digits(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kIntegerDigitsSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The result refers into `object`; a member holding null is returned, not reported as absent.
const Json& member(const Json& object, const std::string& name, const std::string& where) {
  if (!object.is_object()) throw Error(where_what(where, "not a JSON object"));
  auto it = object.find(name);
  if (it == object.end()) throw Error(where_what(where, "no member " + quoted_excerpt(name)));
  return *it;
}

}  // namespace quorvi
