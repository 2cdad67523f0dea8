#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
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

inline testing_support::ProgramRun run_view_report(const TestFolder& folder,
                                                   const std::vector<std::string>& args) {
  std::filesystem::create_directories(folder.path() + "/scratch");
  return testing_support::run_program(view_report_program, args, "", folder.path() + "/scratch");
}

}  // namespace quorvi::testing_support
