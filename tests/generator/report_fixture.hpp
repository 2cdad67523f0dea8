#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "json_io/json_io.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"

// The committed view files of the generator's end-to-end tests, laid out under a user-data root
// as build_views writes them, for view_report to read.
namespace quorvi::testing_support {

inline const std::string view_report_program = QUORVI_BINARY_DIR "/view_report";

struct ComparisonFiles {
  std::string expected;  // folder under tests/generator/expected
  std::string cohort1;
  std::string cohort2;
  std::string pair() const { return cohort1 + "_" + cohort2; }
};

inline const ComparisonFiles trial_vs_refa{"trial_vs_refa", "Trial", "REFA2"};
inline const ComparisonFiles refa_alone{"refa_alone", "REFA", "noset2"};

// The four files' places under a user-data root, relative to it.
inline std::vector<std::string> view_file_places(const std::string& pair) {
  return {"files/classifications/" + pair + "_predictions.tsv",
          "files/data/dlbcl_" + pair + "_data.json", "files/config/config_" + pair + ".json",
          "files/plots/umap_plotly_" + pair + ".json"};
}

inline std::string expected_file(const ComparisonFiles& comparison, const std::string& place) {
  return read_file(QUORVI_SOURCE_DIR "/tests/generator/expected/" + comparison.expected + "/" +
                   std::filesystem::path(place).filename().string());
}

// Writes the comparison's four files under folder/user_data and returns that root.
inline std::string lay_out(const TestFolder& folder, const ComparisonFiles& comparison) {
  for (const std::string& place : view_file_places(comparison.pair())) {
    folder.write("user_data/" + place, expected_file(comparison, place));
  }
  return folder.path() + "/user_data";
}

// Where the classifier leaves an uploaded cohort's table and its provenance record, relative to the
// user-data root.
inline std::string classified_table_place(const std::string& cohort) {
  return "src/py/Quorvi_tool_for_app/classifications/" + cohort + "_classified_samples.tsv";
}
inline std::string provenance_place(const std::string& cohort) {
  return "src/py/Quorvi_tool_for_app/classifications/" + cohort +
         "_classified_samples.provenance.json";
}

// A provenance record with every member the classifier writes; the warnings and the demo marker
// as given.
inline Json provenance_record(const std::string& cohort, const Json& warnings, bool demo) {
  return {{"program", "label_cohort"},
          {"version", "0.7.0 (1a2b3c4)"},
          {"run_time_utc", "2026-12-19T05:30:25Z"},
          {"cohort", cohort + " cohort"},
          {"table", cohort + "_classified_samples.tsv"},
          {"samples", 12},
          {"input_matrix",
           {{"path", "/uploads/" + cohort + ".tsv"},
            {"size", 4096},
            {"sha256", "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"}}},
          {"networks",
           {{"count", 20},
            {"ensemble_sha256", "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae"},
            {"files", Json::array()}}},
          {"demo_networks", demo},
          {"missing_data_types", Json::array()},
          {"warnings", warnings},
          {"cell_states", {{"cells_counted", 1896}, {"not_whole_numbers", 0}}}};
}

// Makes a cohort uploaded, as view_report tells it: its classified table under the user-data root,
// and beside it a provenance record of this text unless it is empty.
inline void upload(const std::string& root, const std::string& cohort,
                   const std::string& record_text) {
  const std::filesystem::path table = root + "/" + classified_table_place(cohort);
  std::filesystem::create_directories(table.parent_path());
  write_file_atomically(table.string(),
                        "sample\tC1\tC2\tC3\tC4\tC5\tConfidence\tPredictedCluster\n");
  if (!record_text.empty())
    write_file_atomically(root + "/" + provenance_place(cohort), record_text);
}

inline testing_support::ProgramRun run_view_report(const TestFolder& folder,
                                                   const std::vector<std::string>& args) {
  std::filesystem::create_directories(folder.path() + "/scratch");
  return testing_support::run_program(view_report_program, args, "", folder.path() + "/scratch");
}

}  // namespace quorvi::testing_support
