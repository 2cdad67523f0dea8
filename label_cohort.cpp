// The classifier program: label_cohort <input_file_path> <output_file_path> <cohort>
// <dataset_log_path> <resources_path>. Classifies an uploaded cohort, writes its classified-samples
// table and records it in the dataset log.
#include <iostream>
#include <string>
#include <string_view>

#include "common/cli.hpp"
#include "common/error.hpp"
#include "json_io/json_io.hpp"
#include "table/render.hpp"
#include "tool_functions.hpp"

namespace quorvi {
namespace {

// Sets uploaded[cohort name] to a fresh entry; a known name keeps its place, a new one goes last.
void record_upload(Json& log, const std::string& name, const std::string& display_text,
                   const std::string& log_path) {
  if (!log.is_object()) throw Error(log_path + ": the dataset log is not a JSON object");
  member(log, "uploaded", log_path);
  Json& uploaded = log["uploaded"];
  if (!uploaded.is_object()) throw Error(log_path + ": member 'uploaded' is not a JSON object");
  Json entry = Json::object();
  entry["display"] = display_text;
  entry["withUploaded"] = true;
  uploaded[name] = std::move(entry);
}

void label_cohort(const std::string& input_file_path, const std::string& output_file_path,
                  const std::string& cohort, const std::string& dataset_log_path,
                  const std::string& resources_path, std::ostream& out) {
  const std::string name = checked_cohort_name(cohort);
  LabelledTable table =
      classify_samples(input_file_path, output_file_path, cohort, resources_path, out);
  // Least confident sample of each cluster first; the file keeps the input order.
  render_table(take_rows(table, stable_sort_order(table, {"PredictedCluster", "Confidence"})), out);
  out << std::flush;
  Json log = read_json_file(dataset_log_path);
  record_upload(log, name, cohort, dataset_log_path);
  write_json_file(dataset_log_path, log);
}

constexpr std::string_view help_text =
    R"(Classifies the samples of one cohort into the five genetic clusters of diffuse large B-cell
lymphoma, C1 to C5, writes the cohort's classified-samples table and records the cohort as
uploaded in the dataset log. The host passes all five arguments; progress goes to standard output.

Arguments:
  input_file_path   the alteration matrix to classify: tab-separated, features by samples (or
                    samples by features), as the host keeps it in
                    <user_data_path>/files/gsms/<name>.tsv
  output_file_path  the folder the table is written into; build_views reads uploaded cohorts'
                    tables from <user_data_path>/src/py/Quorvi_tool_for_app/classifications
  cohort            the cohort display text; its first word, up to the first space, is the
                    cohort <name> used in the file name and the log (it must not contain '/')
  dataset_log_path  the dataset log: a JSON object with an object member "uploaded", created
                    by the host
  resources_path    the resources root (only read)

Read:
  <input_file_path>
  <resources_path>/src/py/Quorvi_tool_for_app/saved_models/
      FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5/*   the trained networks
  <dataset_log_path>
Written:
  <output_file_path>/<name>_classified_samples.tsv   one row per sample: the calibrated
      probabilities C1 to C5, Confidence (the largest of them) and PredictedCluster
  <dataset_log_path>   rewritten whole; "uploaded" gains or updates the member <name>
No folder is created: the output folder must exist.

Exit status:
  0  the table is written and the cohort is recorded in the dataset log
  1  any failure, described by one line on standard error; files written before it stay as
     they are (a failure at the dataset log leaves the table written and the log unchanged)
)";

void run(char* const* arguments, std::ostream& out) {
  label_cohort(arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], out);
}

}  // namespace
}  // namespace quorvi

int main(int argc, char** argv) {
  return quorvi::run_main(
      argc, argv,
      {"label_cohort",
       "<input_file_path> <output_file_path> <cohort> <dataset_log_path> <resources_path>",
       quorvi::help_text, quorvi::run});
}
