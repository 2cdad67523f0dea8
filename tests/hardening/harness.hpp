#pragma once

// A scratch root for one test that an ordinary user may also write into, with the classifier's
// inputs: a matrix, the dataset log, an output folder holding an older table of cohort C.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/files.hpp"
#include "table/tsv.hpp"
#include "tests/support/launch.hpp"
#include "tests/support/matrix_builder.hpp"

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

// A features-by-samples matrix of the given size with states drawn from a fixed seed.
inline LabelledTable random_matrix(std::size_t samples, unsigned seed) {
  MatrixBuilder builder;
  std::mt19937_64 engine(seed);
  for (std::size_t s = 0; s < samples; ++s) builder.samples.push_back("S" + std::to_string(s));
  for (const std::string& label : required_labels()) {
    std::vector<double>& states = builder.states[label];
    for (std::size_t s = 0; s < samples; ++s) states.push_back(static_cast<double>(engine() % 3));
  }
  return builder.build();
}

class ScratchRoot : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root_ = fs::temp_directory_path() / ("hardening_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "out");
    open_to_everyone(root_);
    open_to_everyone(root_ / "out");
    write("matrix.tsv", format_tsv(random_matrix(3, 1)));
    write("log.json", kOldLog);
    write("out/C_classified_samples.tsv", kOldTable);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "out", fs::perms::all, ec);
    fs::permissions(root_, fs::perms::all, ec);
    fs::remove_all(root_, ec);
  }

  static void open_to_everyone(const fs::path& path) { ::chmod(path.c_str(), 0777); }

 public:
  std::string path(const std::string& name) const { return (root_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    ::chmod(path(name).c_str(), 0666);
  }
  std::string read(const std::string& name) const { return read_file(path(name)); }
  std::string table_path() const { return path("out") + "/C_classified_samples.tsv"; }

  Launch classifier(const std::string& output_folder = "", const std::string& log = "") const {
    return Launch{kLabelCohort,
                  {path("matrix.tsv"), output_folder.empty() ? path("out") : output_folder,
                   "C display", log.empty() ? path("log.json") : log, kDemoResources},
                  root_.string(),
                  {},
                  false};
  }

  // Names of every file below the root that a run may have left: outputs and temporary files.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      std::string name = e.path().filename().string();
      if (name.find(".tmp-") != std::string::npos) {
        names.push_back(fs::relative(e.path(), root_).string());
      }
    }
    return names;
  }

 protected:
  fs::path root_;
};

}  // namespace quorvi::testing_support
