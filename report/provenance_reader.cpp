/*
 * Reads the provenance record beside an uploaded cohort's classified table and gathers what is
 * known of each cohort's origin. read_cohort_origins works out the files' paths, checks which
 * exist and hands a record's text to parse_provenance. That parses the JSON and takes out the
 * members through small typed readers, which throw an error naming the record and the member when
 * a value is of the wrong kind. A Place carries the object being read and the names for such
 * messages from one reader to the next.
 */
#include "report/provenance_reader.hpp"

#include "common/error.hpp"
#include "common/files.hpp"
#include "common/where.hpp"
#include "json_io/json_io.hpp"
#include "paths/cohort_names.hpp"
#include "paths/provenance_names.hpp"
#include "paths/roots.hpp"

namespace quorvi::report {

namespace {

// A member as messages name it: 'count' of 'networks' when it is nested.
std::string member_name(std::string_view name, std::string_view parent) {
  std::string shown = quoted_excerpt(name);
  if (!parent.empty()) shown += " of " + quoted_excerpt(parent);
  return shown;
}

// One object of a record: the record itself, or a member of it (`parent`); `where` names the
// record in messages.
struct Place {
  // Refers to the parsed document and the message text without owning them, so both must outlive
  // the Place; parse_provenance keeps them as locals until it returns.
  const Json& object;
  std::string_view parent;
  const std::string& where;
};

// Being marked noreturn, it lets the readers use the value straight after their check, with no
// else branch.
[[noreturn]] void fail_kind(const Place& place, std::string_view name, const std::string& kind) {
  throw Error(
      where_what(place.where, "member " + member_name(name, place.parent) + " is not " + kind));
}

// The pointer leads into the parsed document and is valid as long as that is. A member that is
// present with the value null is found, so the optional readers reject it as the wrong kind
// instead of treating it as absent.
const Json* find_member(const Place& place, std::string_view name) {
  const auto found = place.object.find(std::string(name));
  return found == place.object.end() ? nullptr : &*found;
}

const Json& required_member(const Place& place, std::string_view name) {
  const Json* value = find_member(place, name);
  if (value == nullptr) {
    throw Error(where_what(place.where, "no member " + member_name(name, place.parent)));
  }
  return *value;
}

std::string text_member(const Place& place, std::string_view name) {
  const Json& value = required_member(place, name);
  if (!value.is_string()) fail_kind(place, name, "a text");
  return value.get<std::string>();
}

std::uint64_t count_member(const Place& place, std::string_view name) {
  const Json& value = required_member(place, name);
  // The unsigned test comes first so that a count too large for a signed 64-bit number is not
  // converted to one. A signed value passes when it is not negative: 5 is accepted, while -1 and
  // 5.0 are refused.
  const bool whole =
      value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!whole) fail_kind(place, name, "a whole number");
  return value.get<std::uint64_t>();
}

Place object_member(const Place& place, std::string_view name) {
  const Json& value = required_member(place, name);
  if (!value.is_object()) fail_kind(place, name, "a JSON object");
  return {value, name, place.where};
}

// Members that records of older versions lack: nullopt then.
std::optional<bool> optional_flag(const Place& place, std::string_view name) {
  const Json* value = find_member(place, name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) fail_kind(place, name, "true or false");
  return value->get<bool>();
}

// An empty array gives an empty list, which is not the same as nullopt: the page says "none" for
// the first and "not recorded" for the second. One element that is not a text fails the whole
// member.
std::optional<std::vector<std::string>> optional_texts(const Place& place, std::string_view name) {
  const Json* value = find_member(place, name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_array()) fail_kind(place, name, "an array of texts");
  std::vector<std::string> texts;
  for (const Json& element : *value) {
    if (!element.is_string()) fail_kind(place, name, "an array of texts");
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace

ProvenanceRecord parse_provenance(std::string_view text, const std::string& record_path) {
  const Json json = parse_json(text, record_path);
  const std::string where = "provenance record " + quoted_path(record_path);
  if (!json.is_object()) throw Error(where_what(where, "not a JSON object"));
  const Place record{json, "", where};
  ProvenanceRecord read;
  read.version = text_member(record, provenance_version_member);
  read.run_time_utc = text_member(record, provenance_time_member);
  read.matrix_sha256 =
      text_member(object_member(record, provenance_matrix_member), provenance_sha256_member);
  const Place networks = object_member(record, provenance_networks_member);
  read.network_count = count_member(networks, provenance_network_count_member);
  read.ensemble_sha256 = text_member(networks, provenance_ensemble_member);
  // The page makes no difference between an absent marker and a false one, so the optional ends
  // here; for the warnings below it is kept.
  read.demo_networks = optional_flag(record, provenance_demo_member).value_or(false);
  read.warnings = optional_texts(record, provenance_warnings_member);
  // The fields hold copies of the texts, so nothing in the result refers to the JSON document that
  // ends here.
  return read;
}

std::vector<CohortOrigin> read_cohort_origins(const std::string& user_data_path,
                                              const Comparison& comparison) {
  const std::vector<std::string> names = comparison.display_names();
  std::vector<CohortOrigin> origins;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The generator loads a cohort without one trailing "2": those are the files of its calls.
    const std::string loaded =
        without_trailing_two(i == 0 ? comparison.cohort1 : comparison.cohort2);
    // "X" and "X2" both load as "X" and share their files, so the second is left out. Comparing
    // with the first entry is enough, as a comparison has two cohorts at most.
    if (!origins.empty() && origins.front().loaded_name == loaded) continue;
    CohortOrigin origin;
    origin.name = names[i];
    origin.loaded_name = loaded;
    origin.table_path = uploaded_classification_path(user_data_path, loaded);
    origin.record_path = provenance_path(origin.table_path);
    origin.uploaded = !is_missing(origin.table_path);
    // The record is looked for only when the table exists, so an origin with a record is always an
    // uploaded one. A record that exists but cannot be parsed stops the report with an error; it
    // is not treated as missing.
    if (origin.uploaded && !is_missing(origin.record_path)) {
      origin.record = parse_provenance(read_file(origin.record_path), origin.record_path);
    }
    origins.push_back(std::move(origin));
  }
  return origins;
}

}  // namespace quorvi::report
