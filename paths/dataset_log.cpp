/*
 * Answers and changes which cohorts the dataset log records, working on a Json already in memory.
 * Both functions reach the entries through one check, so a malformed log gives the same message to
 * either; saving a change is left to the caller.
 */
#include "paths/dataset_log.hpp"

#include "common/error.hpp"
#include "common/where.hpp"

namespace quorvi {
namespace {

// The log's member "uploaded", which both programs require to be an object.
template <typename LogJson>
auto& uploaded_entries(LogJson& log, const std::string& log_path) {
  // Only builds the error; each caller below throws it.
  const auto fault = [&](const std::string& what) {
    return Error(where_what(quoted_path(log_path), what));
  };
  const std::string member = quoted_excerpt(uploaded_member);
  if (!log.is_object()) throw fault("the dataset log is not a JSON object");
  const auto uploaded = log.find(uploaded_member);
  if (uploaded == log.end()) throw fault("the dataset log has no member " + member);
  if (!uploaded->is_object()) {
    throw fault("member " + member + " of the dataset log is not a JSON object");
  }
  return *uploaded;
}

}  // namespace

bool is_uploaded(const Json& log, const std::string& cohort, const std::string& log_path) {
  return uploaded_entries(log, log_path).contains(cohort);
}

void record_upload(Json& log, const std::string& name, const std::string& display_text,
                   const std::string& log_path) {
  Json entry = Json::object();
  entry[display_member] = display_text;
  entry["withUploaded"] = true;
  // The check throws before the subscript can add a name, so a refused log stays unchanged. A
  // known name has its whole entry replaced, not merged.
  uploaded_entries(log, log_path)[name] = std::move(entry);
}

}  // namespace quorvi
