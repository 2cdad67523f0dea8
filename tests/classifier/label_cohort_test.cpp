// Runs the classifier program as the hosting application does and checks what it prints and
// leaves on disk, for complete runs and for every kind of failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/files.hpp"
#include "matrix_builder.hpp"
#include "table/tsv.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/run_program.hpp"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using testing_support::MatrixBuilder;
using testing_support::ProgramRun;

const std::string kProgram = std::string(QUORVI_BINARY_DIR) + "/label_cohort";
const std::string kDemoResources = std::string(QUORVI_SOURCE_DIR) + "/demo/resources";
const std::string kModelPattern =
    "/src/py/Quorvi_tool_for_app/saved_models/"
    "FINALMODEL_NN_evaluation_seeds1_100_folds5_reducedV3.4_removeN5/*";
const std::string kLog =
    "{\n    \"before\": 1,\n    \"uploaded\": {\n        \"OLD\": {\n"
    "            \"display\": \"OLD one\",\n            \"withUploaded\": true,\n"
    "            \"note\": \"x\"\n        }\n    },\n    \"after\": [\n"
    "        2.50\n    ]\n}\n";

// Built step by step: g++ 12 warns falsely about "'" + std::string.
std::string in_quotes(const std::string& text) {
  std::string quoted = "'";
  quoted += text;
  quoted += "'";
  return quoted;
}

class LabelCohortTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("label_cohort_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "out");
    write("matrix.tsv", format_tsv(MatrixBuilder{
                            {"s1", "s 2", "s\"3"},
                            {{"TP53", {1, 0, 2}}, {"CD70", {0, 1, 1}}},
                            {}}.build()));
    write("log.json", kLog);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string path(const std::string& name) const { return (root_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string read(const std::string& name) const { return read_file(path(name)); }

  ProgramRun run(const std::string& display, const std::string& output = "",
                 const std::string& resources = kDemoResources) const {
    return testing_support::run_program(kProgram,
                                        {path("matrix.tsv"), output.empty() ? path("out") : output,
                                         display, path("log.json"), resources},
                                        root_.string(), root_.string());
  }

  // Files below the root other than the inputs and the captured streams.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      std::string name = fs::relative(e.path(), root_).string();
      if (e.is_regular_file() && name != "matrix.tsv" && name != "log.json" &&
          name != "stdout.txt" && name != "stderr.txt") {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string first_message(const std::string& table_path) const {
    return "Predictions will be written to:\n\n " + table_path + "\n";
  }

  static std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  fs::path root_;
};

TEST_F(LabelCohortTest, ACompleteRunWritesTheTablePrintsAndRecordsTheCohort) {
  ProgramRun r = run("Trial B  relapse");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string table_path = path("out") + "/Trial_classified_samples.tsv";
  EXPECT_TRUE(r.out.starts_with(
      first_message(table_path) + "Loading neural networks from path: " + kDemoResources +
      kModelPattern + "\nloaded neural networks\nClassifying 3 samples...\nDone!\n"))
      << r.out;

  LabelledTable table = read_tsv(table_path);
  EXPECT_EQ(table.index_name(), "sample");
  EXPECT_EQ(table.column_labels(), (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5",
                                                             "Confidence", "PredictedCluster"}));
  EXPECT_EQ(table.row_labels(), (std::vector<std::string>{"s1", "s 2", "s\"3"}));
  EXPECT_NE(read_file(table_path).find("\n\"s\"\"3\"\t"), std::string::npos);
  for (std::size_t row = 0; row < 3; ++row) {
    double sum = 0, largest = 0;
    for (std::size_t c = 0; c < 5; ++c) {
      sum += table.number(row, c);
      largest = std::max(largest, table.number(row, c));
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(table.number(row, 5), largest);
    EXPECT_EQ(table.kind(row, 6), CellKind::Text);
  }

  // After the progress lines the table is printed by cluster, the least confident sample of each
  // first, ties in the file's order.
  std::vector<std::size_t> order(table.rows());
  for (std::size_t row = 0; row < order.size(); ++row) order[row] = row;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (table.text(a, 6) != table.text(b, 6)) return table.text(a, 6) < table.text(b, 6);
    return table.number(a, 5) < table.number(b, 5);
  });
  const std::size_t header = r.out.find("PredictedCluster", r.out.find("Done!\n"));
  ASSERT_NE(header, std::string::npos) << r.out;
  std::size_t at = header;
  for (const std::size_t row : order) {
    const std::string line_start = "\n" + table.row_labels()[row] + " ";
    const std::size_t found = r.out.find(line_start, at);
    ASSERT_NE(found, std::string::npos) << table.row_labels()[row] << " in order in\n" << r.out;
    at = found + line_start.size();
  }

  EXPECT_EQ(read("log.json"),
            "{\n    \"before\": 1,\n    \"uploaded\": {\n        \"OLD\": {\n"
            "            \"display\": \"OLD one\",\n            \"withUploaded\": true,\n"
            "            \"note\": \"x\"\n        },\n        \"Trial\": {\n"
            "            \"display\": \"Trial B  relapse\",\n"
            "            \"withUploaded\": true\n        }\n    },\n    \"after\": [\n"
            "        2.5\n    ]\n}");
}

TEST_F(LabelCohortTest, AKnownCohortKeepsItsPlaceAndLosesItsOldMembers) {
  ASSERT_EQ(run("OLD \u00e9t\u00e9 \U0001F9EC").exit_status, 0);
  EXPECT_EQ(read("log.json"),
            "{\n    \"before\": 1,\n    \"uploaded\": {\n        \"OLD\": {\n"
            "            \"display\": \"OLD \\u00e9t\\u00e9 \\ud83e\\uddec\",\n"
            "            \"withUploaded\": true\n        }\n    },\n    \"after\": [\n"
            "        2.5\n    ]\n}");
}

// The log as Python's json.dump(log, f, indent=4) writes it, with what Python reads and writes
// back but a double cannot hold: NaN and infinities, integers beyond 64 bits, unpaired
// surrogates, among them the escaped bytes of a name that is not UTF-8.
const std::string kPythonLog =
    "{\n    \"uploaded\": {\n        \"Caf\\udce9\": {\n"
    "            \"display\": \"Caf\\udce9 old\",\n            \"withUploaded\": true\n"
    "        },\n        \"\\ud800\": {\n            \"n\": NaN\n        }\n    },\n"
    "    \"big\": [\n        123456789012345678901234567890,\n        18446744073709551616,\n"
    "        -9223372036854775809\n    ],\n    \"reals\": [\n        Infinity,\n"
    "        -Infinity,\n        1e+22\n    ],\n    \"names\": [\n"
    "        \"\\udcc3\\udca9\",\n        \"\\udc00x\\udbff\"\n    ]\n}";

TEST_F(LabelCohortTest, ALogThatPythonWroteSurvivesByteForByteButTheEntryOfTheRun) {
  write("log.json", kPythonLog);
  ProgramRun r = run("Caf\xe9 study");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("out/Caf\xe9_classified_samples.tsv")));
  std::string expected = kPythonLog;
  const std::string old_display = "Caf\\udce9 old";
  expected.replace(expected.find(old_display), old_display.size(), "Caf\\udce9 study");
  EXPECT_EQ(read("log.json"), expected);
}

// Read as Python reads them: a number beyond a double's range is infinite.
TEST_F(LabelCohortTest, NumbersOutsideADoublesRangeComeBackAsPythonWritesThem) {
  write("log.json", "{\"uploaded\": {}, \"x\": [1e999, -1E999, 1e-999]}");
  ASSERT_EQ(run("C").exit_status, 0);
  EXPECT_EQ(read("log.json"),
            "{\n    \"uploaded\": {\n        \"C\": {\n            \"display\": \"C\",\n"
            "            \"withUploaded\": true\n        }\n    },\n    \"x\": [\n"
            "        Infinity,\n        -Infinity,\n        0.0\n    ]\n}");
}

TEST_F(LabelCohortTest, CohortNameAndOutputPathEdges) {
  ASSERT_EQ(run(" leading space").exit_status, 0);
  EXPECT_TRUE(fs::exists(path("out/_classified_samples.tsv")));
  EXPECT_NE(read("log.json").find("        \"\": {\n            \"display\": \" leading space\""),
            std::string::npos);

  ASSERT_EQ(run("Slash", path("out") + "/").exit_status, 0);
  EXPECT_TRUE(fs::exists(path("out/Slash_classified_samples.tsv")));

  ProgramRun here = run("Here", ".");
  ASSERT_EQ(here.exit_status, 0);
  EXPECT_TRUE(here.out.starts_with(first_message("./Here_classified_samples.tsv")));
  EXPECT_TRUE(fs::exists(path("Here_classified_samples.tsv")));

  ProgramRun tab = run("Tab\tname more");
  ASSERT_EQ(tab.exit_status, 0);
  EXPECT_TRUE(fs::exists(path("out/Tab\tname_classified_samples.tsv")));

  // The table's name is 254 bytes, near the limit; its temporary name must fit as well.
  const std::string long_name(231, 'L');
  ProgramRun long_run = run(long_name + " study");
  ASSERT_EQ(long_run.exit_status, 0) << long_run.err;
  EXPECT_TRUE(fs::exists(path("out/" + long_name + "_classified_samples.tsv")));
}

TEST_F(LabelCohortTest, AMatrixWithoutSamplesGivesAHeaderOnlyTable) {
  write("matrix.tsv", format_tsv(MatrixBuilder{}.build()));
  ProgramRun r = run("Empty");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read("out/Empty_classified_samples.tsv"),
            "sample\tC1\tC2\tC3\tC4\tC5\tConfidence\tPredictedCluster\n");
  EXPECT_NE(r.out.find("Classifying 0 samples...\nDone!\nEmpty table"), std::string::npos);
  EXPECT_NE(read("log.json").find("\"Empty\""), std::string::npos);
}

TEST_F(LabelCohortTest, TheMatrixMayBeGivenSamplesByFeatures) {
  ASSERT_EQ(run("A").exit_status, 0);
  LabelledTable matrix = read_tsv(path("matrix.tsv"));
  write("matrix.tsv", format_tsv(transpose(matrix)));
  ASSERT_EQ(run("B").exit_status, 0);
  EXPECT_EQ(read("out/A_classified_samples.tsv"), read("out/B_classified_samples.tsv"));
}

class LabelCohortFailureTest : public LabelCohortTest {
 protected:
  // Runs, then checks the one-line diagnostic, the old table and the untouched log.
  void expect_failure(const ProgramRun& r, const std::string& error, bool table_written) {
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.err, "label_cohort: " + error + "\n");
    EXPECT_EQ(read("log.json"), kLog);
    EXPECT_EQ(read("out/C_classified_samples.tsv") == "old table", !table_written);
    std::vector<std::string> files = outputs();
    EXPECT_EQ(files, std::vector<std::string>{"out/C_classified_samples.tsv"});
  }
  void SetUp() override {
    LabelCohortTest::SetUp();
    write("out/C_classified_samples.tsv", "old table");
  }
};

TEST_F(LabelCohortFailureTest, FewerThanFiveArgumentsPrintNothing) {
  ProgramRun r = testing_support::run_program(
      kProgram, {path("matrix.tsv"), path("out"), "C", path("log.json")}, root_.string(),
      root_.string());
  EXPECT_EQ(r.out, "");
  expect_failure(r,
                 "usage: label_cohort <input_file_path> <output_file_path> <cohort> "
                 "<dataset_log_path> <resources_path>",
                 false);
}

TEST_F(LabelCohortFailureTest, ACohortNameWithASlashIsRefusedBeforeAnythingIsPrinted) {
  ProgramRun r = run("../C x");
  EXPECT_EQ(r.out, "");
  expect_failure(r, "the cohort name '../C' contains '/'; it must be a single file name", false);
}

TEST_F(LabelCohortFailureTest, MatrixProblemsEndTheRunAfterTheFirstMessage) {
  const std::string first = first_message(path("out") + "/C_classified_samples.tsv");
  fs::remove(path("matrix.tsv"));
  ProgramRun missing = run("C");
  EXPECT_EQ(missing.out, first);
  expect_failure(missing, "cannot open '" + path("matrix.tsv") + "': No such file or directory",
                 false);

  write("matrix.tsv", "");
  ProgramRun empty = run("C");
  EXPECT_EQ(empty.out, first);
  expect_failure(empty, path("matrix.tsv") + ": the file is empty (no header line)", false);

  write("matrix.tsv", format_tsv(drop_rows(MatrixBuilder{{"s1"}, {}, {}}.build(), {"TP53"})));
  ProgramRun lacking = run("C");
  EXPECT_EQ(lacking.out, first);
  expect_failure(lacking,
                 in_quotes(path("matrix.tsv")) +
                     ": the alteration matrix lacks the label TP53 of the reduced feature "
                     "TP53_biallelic",
                 false);

  LabelledTable matrix = MatrixBuilder{{"s1"}, {}, {"EXTRA"}}.build();
  matrix.set_text(matrix.rows() - 1, 0, "NaN");
  write("matrix.tsv", format_tsv(matrix));
  ProgramRun not_a_number = run("C");
  EXPECT_EQ(not_a_number.out, first);
  expect_failure(not_a_number,
                 in_quotes(path("matrix.tsv")) +
                     ", row 'EXTRA', column 's1': empty cell where a number is required",
                 false);
}

TEST_F(LabelCohortFailureTest, NoNetworksEndTheRunAfterItsMessage) {
  fs::create_directories(path("res"));
  ProgramRun r = run("C", "", path("res"));
  EXPECT_EQ(r.out, first_message(path("out") + "/C_classified_samples.tsv") +
                       "Loading neural networks from path: " + path("res") + kModelPattern +
                       "\nNo neural networks loaded. Exiting...\n");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(lines(r.err), 1u);
  EXPECT_EQ(read("log.json"), kLog);
  EXPECT_EQ(read("out/C_classified_samples.tsv"), "old table");
}

TEST_F(LabelCohortFailureTest, AMissingOutputFolderLeavesTheLogUntouched) {
  ProgramRun r = run("C", path("absent"));
  EXPECT_NE(r.out.find("Done!\n"), std::string::npos);
  expect_failure(r,
                 "cannot create a file in the folder of '" + path("absent") +
                     "/C_classified_samples.tsv': No such file or directory",
                 false);
}

struct LogCase {
  std::string log;
  const char* error;  // after the log's path
};

class BadLogTest : public LabelCohortFailureTest, public testing::WithParamInterface<LogCase> {};

TEST_P(BadLogTest, TheTableIsWrittenAndTheLogStaysByteForByte) {
  write("log.json", GetParam().log);
  ProgramRun r = run("C");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.err, "label_cohort: " + path("log.json") + GetParam().error + "\n");
  EXPECT_EQ(read("log.json"), GetParam().log);
  EXPECT_NE(read("out/C_classified_samples.tsv"), "old table");
  EXPECT_NE(r.out.find("PredictedCluster"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLogTest,
    testing::Values(LogCase{"{\"uploaded\": {",
                            ":1:15: invalid JSON: syntax error while parsing object key - "
                            "unexpected end of input; expected string literal"},
                    LogCase{"[1, 2]", ": the dataset log is not a JSON object"},
                    LogCase{"{\"other\": {}}", ": no member 'uploaded'"},
                    LogCase{"{\"uploaded\": []}", ": member 'uploaded' is not a JSON object"},
                    // Nothing may follow the value, not even after a NUL byte.
                    LogCase{std::string("{\"uploaded\": {}}\0{\"x\": 1}", 25),
                            ":1:17: invalid JSON: syntax error while parsing value - invalid "
                            "literal; last read: '\\x00'; expected end of input"}),
    [](const auto& info) { return testing_support::case_name(info.param.error); });

TEST_F(LabelCohortFailureTest, AMissingOrReadOnlyLogIsNeverReplaced) {
  fs::remove(path("log.json"));
  ProgramRun missing = run("C");
  EXPECT_EQ(missing.err,
            "label_cohort: cannot open '" + path("log.json") + "': No such file or directory\n");
  EXPECT_FALSE(fs::exists(path("log.json")));

  write("log.json", kLog);
  ::chmod(path("log.json").c_str(), 0444);
  ProgramRun read_only = run("C");
  EXPECT_NE(read_only.exit_status, 0);
  EXPECT_EQ(read_only.err,
            "label_cohort: cannot write '" + path("log.json") + "': Permission denied\n");
  EXPECT_EQ(read("log.json"), kLog);
  EXPECT_EQ(outputs(), std::vector<std::string>{"out/C_classified_samples.tsv"});
}

}  // namespace
}  // namespace quorvi
