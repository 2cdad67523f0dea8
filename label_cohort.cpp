// The classifier program: label_cohort <input_file_path> <output_file_path> <cohort>
// <dataset_log_path> <resources_path>. Classifies an uploaded cohort, writes its classified-samples
// table and records it in the dataset log.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "common/cli.hpp"
#include "common/clusters.hpp"
#include "common/error.hpp"
#include "common/files.hpp"
#include "common/folder_lock.hpp"
#include "common/version.hpp"
#include "common/where.hpp"
#include "json_io/json_io.hpp"
#include "out_of_memory.hpp"
#include "paths/dataset_log.hpp"
#include "paths/provenance_names.hpp"
#include "paths/roots.hpp"
#include "table/render.hpp"
#include "tool_functions.hpp"

namespace quorvi {
namespace {

// A run that waits longer than this for another run's update of the log gives up.
constexpr std::chrono::seconds kLogLockPatience{60};

std::string utc_time_text(std::time_t time) {
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The provenance record's name is the longest the run writes. A cohort name that leaves it no room
// is refused before anything is written, rather than after the table, with the cohort unrecorded.
void check_name_fits(const std::string& output_folder, const std::string& cohort_name) {
  const std::string longest = provenance_path(classified_samples_file_name(cohort_name));
  const long limit = ::pathconf(output_folder.empty() ? "." : output_folder.c_str(), _PC_NAME_MAX);
  if (limit > 0 && longest.size() > static_cast<std::size_t>(limit)) {
    throw Error("the cohort name '" + excerpt(cohort_name) + "' is too long: the file '" +
                excerpt(longest) + "' would have a name of " + std::to_string(longest.size()) +
                " bytes, where the output folder allows " + std::to_string(limit));
  }
}

// A JSON file read only to say what this run replaces. A fault of the dataset log is reported
// where the log is updated, after the table is written, as it always was; an unreadable old
// provenance record only means that nothing is known of it. So here alone a failed read is no
// error: the run goes on as if the file were not there. It is read as a regular file, so that a
// FIFO in its place is never waited on. Given `worth_parsing`, only a text that it accepts is
// parsed.
std::optional<Json> json_if_readable(
    const std::string& path, const std::function<bool(std::string_view)>& worth_parsing = {}) {
  try {
    if (is_missing(path)) return std::nullopt;
    const std::string text = read_regular_file(path, quoted_path(path));
    if (worth_parsing && !worth_parsing(text)) return std::nullopt;
    return parse_json(text, path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

const Json* object_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// What the log and the provenance record beside the old table say of an earlier upload of this
// cohort name, read before the run replaces them; nothing when the log does not record the name.
// The log is read again, under its lock, when it is updated.
std::optional<EarlierUpload> earlier_upload(const std::string& dataset_log_path,
                                            const std::string& name,
                                            const std::string& table_path) {
  // A name that the log records stands in its text, raw or escaped as the writers (ours, Python's)
  // escape it. Without it the log is not parsed: a cohort new to a large log then costs neither
  // the time nor the memory of a second parse.
  const std::string raw = '"' + name + '"', escaped = dump_json(Json(name));
  const std::optional<Json> log = json_if_readable(dataset_log_path, [&](std::string_view text) {
    return text.find(raw) != std::string_view::npos || text.find(escaped) != std::string_view::npos;
  });
  const Json* uploaded = log ? object_member(*log, uploaded_member) : nullptr;
  const Json* entry = uploaded ? object_member(*uploaded, name) : nullptr;
  if (!entry) return std::nullopt;
  EarlierUpload earlier;
  const Json* display = object_member(*entry, display_member);
  if (display && display->is_string()) earlier.display_text = display->get<std::string>();
  earlier.provenance_path = provenance_path(table_path);
  if (const std::optional<Json> record = json_if_readable(earlier.provenance_path)) {
    const Json* matrix = object_member(*record, provenance_matrix_member);
    const Json* digest = matrix ? object_member(*matrix, provenance_sha256_member) : nullptr;
    if (digest && digest->is_string()) earlier.matrix_sha256 = digest->get<std::string>();
  }
  return earlier;
}

// What a table was made from, so that a result can be traced to the exact matrix and networks,
// with every doubt the run printed.
Json provenance(const LabelledTable& table, const ClassificationRecord& cohort,
                const std::string& input_file_path, const std::string& display_text,
                const std::string& resources_path, std::time_t started) {
  Json record = Json::object();
  record["program"] = "label_cohort";
  record[provenance_version_member] = version_text();
  record[provenance_time_member] = utc_time_text(started);
  record["cohort"] = display_text;
  record["table"] = std::filesystem::path(cohort.table_path).filename().string();
  record["samples"] = table.rows();
  Json& matrix = record[provenance_matrix_member] = Json::object();
  matrix["path"] = input_file_path;
  matrix["size"] = cohort.matrix_size;
  matrix[provenance_sha256_member] = cohort.matrix_sha256;
  Json& networks = record[provenance_networks_member] = Json::object();
  networks[provenance_network_count_member] = cohort.ensemble.files.size();
  networks[provenance_ensemble_member] = cohort.ensemble.sha256;
  Json& files = networks["files"] = Json::array();
  for (const NetworkFile& file : cohort.ensemble.files) {
    files.push_back({{"name", file.name}, {provenance_sha256_member, file.sha256}});
  }
  std::error_code no_marker;
  record[provenance_demo_member] =
      std::filesystem::is_regular_file(demo_marker_path(resources_path), no_marker);
  Json& missing = record[provenance_missing_types_member] = Json::array();
  for (const MissingDataType& type : cohort.states.missing_data_types) missing.push_back(type.name);
  record[provenance_warnings_member] = cohort.warnings;
  Json& states = record["cell_states"] = Json::object();
  states["cells_counted"] = cohort.states.cells;
  states["not_whole_numbers"] = cohort.states.not_whole.count;
  states["copy_number_outside_0_to_2"] = cohort.states.copy_number_outside.count;
  states["others_outside_0_to_1"] = cohort.states.other_outside.count;
  states["mostly_fractions"] = cohort.states.mostly_fractions();
  return record;
}

void label_cohort(const std::string& input_file_path, const std::string& output_file_path,
                  const std::string& cohort, const std::string& dataset_log_path,
                  const std::string& resources_path, std::ostream& out) {
  const std::time_t started = std::time(nullptr);
  const std::string name = checked_cohort_name(cohort);
  check_name_fits(output_file_path, name);
  ClassificationRecord classified;
  const LabelledTable table =
      classify_samples(input_file_path, output_file_path, cohort, resources_path, out, classified);
  // Least confident sample of each cluster first; the file keeps the input order.
  reporting_lack_of_memory("printing the classified samples", [&] {
    render_table(
        take_rows(table, stable_sort_order(table, {predicted_cluster_column, confidence_column})),
        out);
  });
  // A re-used name replaces another cohort's record and entry: said just before they are
  // replaced, with nothing else held while the log is read.
  if (const auto earlier = earlier_upload(dataset_log_path, name, classified.table_path)) {
    warn(out, classified.warnings, replaced_upload_text(name, *earlier, classified.matrix_sha256));
  }
  out << std::flush;
  reporting_lack_of_memory("writing the provenance record of '" + classified.table_path + "'", [&] {
    write_json_file(
        provenance_path(classified.table_path),
        provenance(table, classified, input_file_path, cohort, resources_path, started));
  });
  // Runs for other cohorts may update the log at the same time; each reads it only once it holds
  // the lock, so that no update is lost.
  FolderLock lock(dataset_log_path, kLogLockPatience);
  reporting_lack_of_memory("updating the dataset log '" + dataset_log_path + "'", [&] {
    Json log = read_json_file(dataset_log_path);
    record_upload(log, name, cohort, dataset_log_path);
    write_json_file(dataset_log_path, log);
  });
}

// The model folder's path in two lines, split before its last folder, and the files in it.
std::string listed_model_files(const std::string& resources) {
  const std::string folder = model_folder(resources);
  const std::size_t split = folder.rfind('/', folder.size() - 2) + 1;
  return "  " + folder.substr(0, split) + "\n      " + folder.substr(split) + "*";
}

std::string help_text() {
  const std::string user_data = "<user_data_path>";
  const std::string uploaded = dump_json(Json(uploaded_member));
  const std::string table = "<output_file_path>/" + classified_samples_file_name("<name>");
  return R"(Classifies the samples of one cohort into the five genetic clusters of diffuse large B-cell
lymphoma, C1 to C5, writes the cohort's classified-samples table and records the cohort as
uploaded in the dataset log. The host passes all five arguments; progress goes to standard output.

Arguments:
  input_file_path   the alteration matrix to classify: tab-separated, features by samples (or
                    samples by features), as the host keeps it in
                    )" +
         alteration_matrix_path(user_data, "<name>") + R"(
  output_file_path  the folder the table is written into; build_views reads uploaded cohorts'
                    tables from )" +
         classifier_output_folder(user_data) + R"(
  cohort            the cohort display text; its first word, up to the first space, is the
                    cohort <name> used in the file name and the log (it must not contain '/',
                    nor end in "2", which build_views would read as a second copy)
  dataset_log_path  the dataset log: a JSON object with an object member )" +
         uploaded + R"(, created
                    by the host
  resources_path    the resources root (only read)

Read:
  <input_file_path>
)" + listed_model_files("<resources_path>") +
         R"(   the trained networks
  )" + q_value_table_path("<resources_path>") +
         R"(   the q-values, to check
      that build_views can show the matrix
  <dataset_log_path>   and, when it records <name> already, the provenance record below
Written:
  )" + table +
         R"(   one row per sample: the calibrated
      probabilities C1 to C5, Confidence (the largest of them) and PredictedCluster
  )" + provenance_path(table) +
         R"(   what the table was made from:
      the version, the time, the matrix's and every network's SHA-256, the counts of odd cells,
      whether the networks are demo networks, and every warning of the run
  <dataset_log_path>   rewritten whole under a lock on its folder; )" +
         uploaded + R"( gains or updates
      the member <name>
No folder is created: the output folder must exist.

Exit status:
  0  the table is written and the cohort is recorded in the dataset log
  1  any failure, described by one line on standard error; files written before it stay as
     they are (a failure at the dataset log leaves the table written and the log unchanged)
)";
}

void run(char* const* arguments, std::ostream& out) {
  label_cohort(arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], out);
}

}  // namespace
}  // namespace quorvi

int main(int argc, char** argv) {
  const std::string help = quorvi::help_text();
  return quorvi::run_main(
      argc, argv,
      {"label_cohort",
       "<input_file_path> <output_file_path> <cohort> <dataset_log_path> <resources_path>", help,
       quorvi::run});
}
