// Runs the resources check on the demo root and on copies of it that no longer agree with
// themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "table/tsv.hpp"
#include "tests/support/run_program.hpp"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;

const std::string kProgram = std::string(QUORVI_BINARY_DIR) + "/check_resources";
const std::string kDemoResources = std::string(QUORVI_SOURCE_DIR) + "/demo/resources";
const std::string kModels =
    "/src/py/Quorvi_tool_for_app/saved_models/"
    "FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5/";
const std::string kPredictions = "/files/classifications/REFA_noset2_predictions.tsv";

class CheckResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    root_ =
        fs::temp_directory_path() / ("check_resources_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::copy(kDemoResources, resources(), fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string resources() const { return (root_ / "resources").string(); }
  ProgramRun run(const std::string& root) const {
    return testing_support::run_program(kProgram, {root}, root_.string(), root_.string());
  }

  fs::path root_;
};

TEST_F(CheckResourcesTest, TheDemoRootAgreesWithItself) {
  ProgramRun r = run(kDemoResources);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The shipped values are the new ones rounded to four decimals, so they differ by at most half
  // of the last decimal.
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("REFA: 300 samples, 0 mismatches, largest difference 5\\.0e-05\n"
                        "1 reference cohort agrees with 20 networks \\(ensemble sha256 "
                        "[0-9a-f]{64}\\)\n")))
      << r.out;
}

struct DisagreementCase {
  const char* name;
  std::function<void(const std::string& resources)> alter;
  std::string cohort_line;  // a regular expression
  int networks;
};

class DisagreementTest : public CheckResourcesTest,
                         public testing::WithParamInterface<DisagreementCase> {};

TEST_P(DisagreementTest, IsReportedAndEndsWithStatusOne) {
  GetParam().alter(resources());
  ProgramRun r = run(resources());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(std::regex_match(r.out, std::regex(GetParam().cohort_line + "\n"))) << r.out;
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("check_resources: 1 of 1 reference cohorts disagree with their "
                        "predictions tables under " +
                        std::to_string(GetParam().networks) +
                        " networks \\(ensemble sha256 [0-9a-f]{64}\\)\n")))
      << r.err;
}

// Rewrites the shipped predictions table.
void edit_predictions(const std::string& resources,
                      const std::function<LabelledTable(LabelledTable)>& edit) {
  write_tsv(resources + kPredictions, edit(read_tsv(resources + kPredictions)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisagreementTest,
    testing::Values(
        DisagreementCase{"ANetworkRemoved",
                         [](const std::string& resources) {
                           fs::remove(resources + kModels + "demo_net_05.pt");
                         },
                         "REFA: 300 samples, [1-9][0-9]* mismatch(es)?, largest difference "
                         "[0-9.]+e-0[34]",
                         19},
        DisagreementCase{"OneValueOffInTheLastDecimal",
                         [](const std::string& resources) {
                           edit_predictions(resources, [](LabelledTable p) {
                             p.set_number(7, p.column_position("C3"),
                                          p.number(7, p.column_position("C3")) + 1e-4);
                             return p;
                           });
                         },
                         "REFA: 300 samples, 1 mismatch, largest difference 1\\.[0-5]e-04", 20},
        DisagreementCase{"AnotherCluster",
                         [](const std::string& resources) {
                           edit_predictions(resources, [](LabelledTable p) {
                             const std::size_t cluster = p.column_position("PredictedCluster");
                             p.set_text(0, cluster, p.text(0, cluster) == "C1" ? "C2" : "C1");
                             return p;
                           });
                         },
                         "REFA: 300 samples, 1 mismatch, largest difference 5\\.0e-05", 20},
        DisagreementCase{"ASampleMissingFromTheTable",
                         [](const std::string& resources) {
                           edit_predictions(resources, [](LabelledTable p) {
                             std::vector<std::size_t> rows;
                             for (std::size_t r = 1; r < p.rows(); ++r) rows.push_back(r);
                             return take_rows(p, rows);
                           });
                         },
                         "REFA: 299 samples, 1 mismatch, largest difference 5\\.0e-05", 20}),
    [](const testing::TestParamInfo<DisagreementCase>& info) { return info.param.name; });

TEST_F(CheckResourcesTest, ARootWithoutReferenceCohortsIsAnError) {
  fs::remove(resources() + kPredictions);
  ProgramRun r = run(resources());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "check_resources: no reference cohort in '" + resources() +
                       "/files/gsms/' has a predictions table in '" + resources() +
                       "/files/classifications/'\n");
}

TEST_F(CheckResourcesTest, WithoutItsArgumentItSaysHowToCallIt) {
  ProgramRun r = testing_support::run_program(kProgram, {}, root_.string(), root_.string());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "check_resources: usage: check_resources <resources_path>\n");
}

}  // namespace
}  // namespace quorvi
