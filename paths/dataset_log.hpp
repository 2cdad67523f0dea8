#pragma once

#include <string>

#include "json_io/json_io.hpp"

// The dataset log that the hosting application keeps of the user's cohorts: a JSON object whose
// member "uploaded" names every cohort the classifier has classified, each with an entry
// {"display": text as the user gave it, "withUploaded": true}. The classifier records a cohort
// there; the generator reads it to tell an uploaded cohort from a reference one.

namespace quorvi {

inline constexpr const char* uploaded_member = "uploaded";
inline constexpr const char* display_member = "display";

// Whether the log, as read from log_path, names cohort under "uploaded". log_path only names the
// log in messages, so that a run that asks of several names reads the log once.
bool is_uploaded(const Json& log, const std::string& cohort, const std::string& log_path);

// Sets uploaded[cohort name] to a fresh entry; a known name keeps its place, a new one goes last.
// log_path only names the log in messages.
void record_upload(Json& log, const std::string& name, const std::string& display_text,
                   const std::string& log_path);

}  // namespace quorvi
