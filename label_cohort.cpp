// The classifier program: label_cohort <input_file_path> <output_file_path> <cohort>
// <dataset_log_path> <resources_path>. Classifies an uploaded cohort, writes its classified-samples
// table and records it in the dataset log.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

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

}  // namespace
}  // namespace quorvi

int main(int argc, char** argv) {
  // A reader of standard output that goes away ends the run like any other failure, with its line
  // on standard error, rather than by a signal that leaves no word.
  std::signal(SIGPIPE, SIG_IGN);
  std::cout.exceptions(std::ios::badbit);
  try {
    if (argc < 6) {
      throw quorvi::Error(
          "usage: label_cohort <input_file_path> <output_file_path> <cohort> <dataset_log_path> "
          "<resources_path>");
    }
    quorvi::label_cohort(argv[1], argv[2], argv[3], argv[4], argv[5], std::cout);
    std::cout.flush();
  } catch (const std::ios_base::failure&) {
    const int reason = errno;
    std::cout.exceptions(std::ios::goodbit);
    std::cerr << "label_cohort: cannot write to standard output"
              << (reason != 0 ? std::string(": ") + std::strerror(reason) : "") << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cout.exceptions(std::ios::goodbit);
    std::cout.flush();
    std::cerr << "label_cohort: " << quorvi::one_line(e.what()) << std::endl;
    return 1;
  }
  return 0;
}
