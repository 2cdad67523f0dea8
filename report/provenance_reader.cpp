#include "report/provenance_reader.hpp"

#include "common/error.hpp"
#include "common/files.hpp"
#include "common/where.hpp"
#include "json_io/json_io.hpp"
#include "layout/cohort_names.hpp"
#include "layout/provenance_names.hpp"
#include "layout/roots.hpp"

namespace quorvi::report {

namespace {

// A member as messages name it: 'count' of 'networks' when it is nested.
std::string member_name(std::string_view name, std::string_view parent) {
  std::string shown = quoted_excerpt(name);
  if (!parent.empty()) shown += " of " + quoted_excerpt(parent);
  return shown;
}

// Reads the members of one object of a record; `where` names the record in messages.
class MemberReader {
 public:
  MemberReader(const Json& object, std::string_view parent, const std::string& where)
      : object_(object), parent_(parent), where_(where) {}

  const Json* find(std::string_view name) const {
    const auto found = object_.find(std::string(name));
    return found == object_.end() ? nullptr : &*found;
  }

  const Json& at(std::string_view name) const {
    const Json* value = find(name);
    if (value == nullptr) fail("no member " + member_name(name, parent_));
    return *value;
  }

  std::string text(std::string_view name) const {
    const Json& value = at(name);
    if (!value.is_string()) fail_kind(name, "a text");
    return value.get<std::string>();
  }

  std::uint64_t count(std::string_view name) const {
    const Json& value = at(name);
    const bool whole =
        value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (!whole) fail_kind(name, "a whole number");
    return value.get<std::uint64_t>();
  }

  MemberReader object(std::string_view name) const {
    const Json& value = at(name);
    if (!value.is_object()) fail_kind(name, "a JSON object");
    return MemberReader(value, name, where_);
  }

  // A member that older records lack: nullopt then.
  std::optional<bool> optional_flag(std::string_view name) const {
    const Json* value = find(name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) fail_kind(name, "true or false");
    return value->get<bool>();
  }

  std::optional<std::vector<std::string>> optional_texts(std::string_view name) const {
    const Json* value = find(name);
    if (value == nullptr) return std::nullopt;
    bool all_texts = value->is_array();
    std::vector<std::string> texts;
    for (std::size_t i = 0; all_texts && i < value->size(); ++i) {
      all_texts = (*value)[i].is_string();
      if (all_texts) texts.push_back((*value)[i].get<std::string>());
    }
    if (!all_texts) fail_kind(name, "an array of texts");
    return texts;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { throw Error(where_what(where_, what)); }
  [[noreturn]] void fail_kind(std::string_view name, const std::string& kind) const {
    fail("member " + member_name(name, parent_) + " is not " + kind);
  }

  const Json& object_;
  std::string_view parent_;
  const std::string& where_;
};

}  // namespace

ProvenanceRecord parse_provenance(std::string_view text, const std::string& record_path) {
  const Json json = parse_json(text, record_path);
  const std::string where = "provenance record " + quoted_path(record_path);
  if (!json.is_object()) throw Error(where_what(where, "not a JSON object"));
  const MemberReader record(json, "", where);
  ProvenanceRecord read;
  read.version = record.text(provenance_version_member);
  read.run_time_utc = record.text(provenance_time_member);
  read.matrix_sha256 = record.object(provenance_matrix_member).text(provenance_sha256_member);
  const MemberReader networks = record.object(provenance_networks_member);
  read.network_count = networks.count(provenance_network_count_member);
  read.ensemble_sha256 = networks.text(provenance_ensemble_member);
  read.demo_networks = record.optional_flag(provenance_demo_member).value_or(false);
  read.warnings = record.optional_texts(provenance_warnings_member);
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
    if (!origins.empty() && origins.front().loaded_name == loaded) continue;
    CohortOrigin origin;
    origin.name = names[i];
    origin.loaded_name = loaded;
    origin.table_path = uploaded_classification_path(user_data_path, loaded);
    origin.record_path = provenance_path(origin.table_path);
    origin.uploaded = !is_missing(origin.table_path);
    if (origin.uploaded && !is_missing(origin.record_path)) {
      origin.record = parse_provenance(read_file(origin.record_path), origin.record_path);
    }
    origins.push_back(std::move(origin));
  }
  return origins;
}

}  // namespace quorvi::report
