#pragma once

// A scratch root for one test that an ordinary user may also write into, with the classifier's
// inputs: a matrix, the dataset log, an output folder holding an older table of cohort C.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/files.hpp"
#include "table/tsv.hpp"
#include "tests/support/matrix_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi::testing_support {

namespace fs = std::filesystem;

inline const std::string kLabelCohort = std::string(QUORVI_BINARY_DIR) + "/label_cohort";
inline const std::string kBuildViews = std::string(QUORVI_BINARY_DIR) + "/build_views";
inline const std::string kDemoResources = std::string(QUORVI_SOURCE_DIR) + "/demo/resources";
inline const std::string kFailWrite = QUORVI_FAIL_WRITE_SHIM;
inline const std::string kOldLog = "{\"uploaded\": {\"OLD\": {\"display\": \"OLD\"}}, \"n\": 1}";
inline const std::string kOldTable = "old table\n";

// The sanitizer runtime must come first among loaded libraries unless told otherwise.
inline std::vector<std::string> preload_env(std::vector<std::string> settings) {
  settings.push_back("LD_PRELOAD=" + kFailWrite);
  settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  return settings;
}

class ScratchRoot : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(path("out"));
    folder_.open_to_everyone();
    folder_.open_to_everyone("out");
    write("matrix.tsv", format_tsv(random_matrix(3, 1)));
    write("log.json", kOldLog);
    write("out/C_classified_samples.tsv", kOldTable);
  }

 public:
  std::string path(const std::string& name) const { return folder_.path(name); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    folder_.open_to_everyone(name);
  }
  std::string read(const std::string& name) const { return read_file(path(name)); }
  std::string table_path() const { return path("out") + "/C_classified_samples.tsv"; }

  Launch classifier(const std::string& output_folder = "", const std::string& log = "") const {
    return Launch{kLabelCohort,
                  {path("matrix.tsv"), output_folder.empty() ? path("out") : output_folder,
                   "C display", log.empty() ? path("log.json") : log, kDemoResources},
                  folder_.path(),
                  {},
                  false};
  }

  // Names of every file below the root that a run may have left: outputs and temporary files.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder_.path())) {
      std::string name = e.path().filename().string();
      if (name.find(".tmp-") != std::string::npos) {
        names.push_back(fs::relative(e.path(), folder_.path()).string());
      }
    }
    return names;
  }

 protected:
  TestFolder folder_;
};

}  // namespace quorvi::testing_support
