/*
 * Keeps the "uploaded" member of the dataset log. The query opens the log by its path on each
 * call, while the recording function changes only the Json it is given, so its caller must read
 * the file before and write it back after.
 */
#include "layout/dataset_log.hpp"

#include "common/error.hpp"

namespace quorvi {

// The generator names the log first and the classifier last: each program's messages are kept as
// the hosting application already parses them.

bool is_uploaded(const std::string& cohort, const std::string& dataset_log_path) {
  const Json log = read_json_file(dataset_log_path);
  if (!log.is_object()) {
    throw Error("dataset log '" + dataset_log_path + "' is not a JSON object");
  }
  const auto uploaded = log.find(uploaded_member);
  if (uploaded == log.end()) {
    throw Error("dataset log '" + dataset_log_path + "' has no member 'uploaded'");
  }
  if (!uploaded->is_object()) {
    throw Error("dataset log '" + dataset_log_path + "': member 'uploaded' is not an object");
  }
  return uploaded->contains(cohort);
}

void record_upload(Json& log, const std::string& name, const std::string& display_text,
                   const std::string& log_path) {
  if (!log.is_object()) throw Error(log_path + ": the dataset log is not a JSON object");
  // The result is dropped here. On a mutable Json the subscript below would add a null member for
  // an absent name, which the object test would then refuse.
  member(log, uploaded_member, log_path);
  Json& uploaded = log[uploaded_member];
  if (!uploaded.is_object()) throw Error(log_path + ": member 'uploaded' is not a JSON object");
  Json entry = Json::object();
  entry["display"] = display_text;
  entry["withUploaded"] = true;
  uploaded[name] = std::move(entry);
}

}  // namespace quorvi
