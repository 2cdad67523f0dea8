// Runs the classifier program as the hosting application does and checks what it prints and
// leaves on disk, for complete runs and for every kind of failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "common/cpu_features.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "common/version.hpp"
#include "json_io/json_io.hpp"
#include "paths/roots.hpp"
#include "table/tsv.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/matrix_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using testing_support::MatrixBuilder;
using testing_support::ProgramRun;

const std::string kProgram = std::string(QUORVI_BINARY_DIR) + "/label_cohort";
const std::string kDemoResources = std::string(QUORVI_SOURCE_DIR) + "/demo/resources";
const std::string kModelPattern = model_folder("") + "*";
// The log holds "2.50" and ends in a newline, neither of which survives a rewrite by the program:
// the successful runs below expect "2.5" and no final newline. Comparing with this text therefore
// tells an untouched log from one that was read and written back with the same content.
const std::string kLog =
    "{\n    \"before\": 1,\n    \"uploaded\": {\n        \"OLD\": {\n"
    "            \"display\": \"OLD one\",\n            \"withUploaded\": true,\n"
    "            \"note\": \"x\"\n        }\n    },\n    \"after\": [\n"
    "        2.50\n    ]\n}\n";

// The text with the digest after each "sha256 " replaced by "<digest>", once it is checked to be
// 64 lowercase hexadecimal digits.
std::string with_digests_hidden(std::string text) {
  // A run of digits that is not exactly 64 long is left as it is, so a malformed digest makes the
  // caller's comparison fail instead of being hidden. An uppercase digit ends the run early and
  // has the same effect. The replacement text does not contain the mark, so the search moves on
  // after each one.
  const std::string mark = "sha256 ";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const std::size_t start = at + mark.size();
    std::size_t end = start;
    // The casts matter because the character functions are undefined for negative values, which a
    // plain char can hold for bytes above 127.
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) &&
           !std::isupper(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    if (end - start == 64) text.replace(start, 64, "<digest>");
  }
  return text;
}

// Built step by step: g++ 12 warns falsely about "'" + std::string.
std::string in_quotes(const std::string& text) {
  std::string quoted = "'";
  quoted += text;
  quoted += "'";
  return quoted;
}

class LabelCohortTest : public testing::Test {
 protected:
  // Creates the output folder, which the program does not do itself, and a matrix that draws no
  // warning: each sample has a non-zero state, and both copy number and structural variants occur.
  // A sample name with a space and one with a double quote exercise the quoting of the table and
  // the layout of the printout.
  void SetUp() override {
    fs::create_directories(root_ / "out");
    write("matrix.tsv", format_tsv(MatrixBuilder{
                            {"s1", "s 2", "s\"3"},
                            {{"TP53", {1, 0, 1}},
                             {"CD70", {0, 1, 1}},
                             {"X17P.DEL", {0, 2, 1}},
                             {"SV.BCL2", {0, 0, 1}}},
                            {}}.build()));
    write("log.json", kLog);
  }

  std::string path(const std::string& name) const { return (root_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the program starts. Binary mode keeps the bytes as given, which the byte-for-byte
    // comparisons rely on.
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string read(const std::string& name) const { return read_file(path(name)); }

  // Passes the five arguments in the order the program expects: matrix, output folder, display
  // name, log and resources. An empty output stands for the "out" folder made by SetUp. The
  // program works in the scratch folder, so a relative output path such as "." ends up there.
  ProgramRun run(const std::string& display, const std::string& output = "",
                 const std::string& resources = kDemoResources) const {
    return testing_support::run_program(kProgram,
                                        {path("matrix.tsv"), output.empty() ? path("out") : output,
                                         display, path("log.json"), resources},
                                        root_.string(), root_.string());
  }

  // Files below the root other than the inputs and the captured streams.
  std::vector<std::string> outputs() const {
    // Names are relative to the root and sorted, because directory iteration has no defined order.
    // Since nothing but the known inputs and streams is filtered out, a leftover temporary file
    // shows up in the list and fails the comparison.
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

  // Declared before root_ because members are initialised in the order of their declaration and
  // root_ takes its path from scratch_.
  testing_support::TestFolder scratch_;
  const fs::path root_{scratch_.path()};
};

// The first word of the display name, "Trial", names the table and the log entry, while the log's
// display member keeps the whole text, including its double space. One run is checked on four
// sides: progress messages, table, printed ranking and log.
TEST_F(LabelCohortTest, ACompleteRunWritesTheTablePrintsAndRecordsTheCohort) {
  ProgramRun r = run("Trial B  relapse");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string table_path = path("out") + "/Trial_classified_samples.tsv";
  EXPECT_TRUE(with_digests_hidden(r.out).starts_with(
      first_message(table_path) + "Loading neural networks from path: " + kDemoResources +
      kModelPattern +
      "\nloaded neural networks\nloaded 20 networks (ensemble sha256 <digest>)\nClassifying 3 "
      "samples...\nDone!\n"))
      << r.out;

  LabelledTable table = parse_tsv(read_file(table_path), {.source_name = table_path});
  EXPECT_EQ(table.index_name(), "sample");
  EXPECT_EQ(table.column_labels(), (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5",
                                                             "Confidence", "PredictedCluster"}));
  EXPECT_EQ(table.row_labels(), (std::vector<std::string>{"s1", "s 2", "s\"3"}));
  // The parsed labels alone would not show how the file is written. A name with a double quote
  // must be enclosed in quotes with the inner one doubled, so s"3 stands in the file as "s""3".
  EXPECT_NE(read_file(table_path).find("\n\"s\"\"3\"\t"), std::string::npos);
  // The five cluster columns are probabilities, so they sum to 1 within rounding. Confidence is
  // compared exactly, not with a tolerance, because it must be the same number as the largest of
  // the five and both come back from the same text format.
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
  // The expected order is worked out from the table on disk, not from the printout. The stable
  // sort is what keeps samples with equal cluster and confidence in file order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (table.text(a, 6) != table.text(b, 6)) return table.text(a, 6) < table.text(b, 6);
    return table.number(a, 5) < table.number(b, 5);
  });
  // The search begins after "Done!" so that the header found is that of the printed table.
  const std::size_t header = r.out.find("PredictedCluster", r.out.find("Done!\n"));
  ASSERT_NE(header, std::string::npos) << r.out;
  std::size_t at = header;
  for (const std::size_t row : order) {
    // Each search starts where the previous match ended, so a row printed too early is not found
    // and the assertion fails. The leading newline and trailing space tie the match to a whole
    // label at the start of a line; without them "s1" could match inside other text.
    const std::string line_start = "\n" + table.row_labels()[row] + " ";
    const std::size_t found = r.out.find(line_start, at);
    ASSERT_NE(found, std::string::npos) << table.row_labels()[row] << " in order in\n" << r.out;
    at = found + line_start.size();
  }

  // The new entry goes after the existing one, and the members around "uploaded" keep their order.
  // The entry of OLD retains its "note", because a run replaces only the entry of its own cohort.
  EXPECT_EQ(read("log.json"),
            "{\n    \"before\": 1,\n    \"uploaded\": {\n        \"OLD\": {\n"
            "            \"display\": \"OLD one\",\n            \"withUploaded\": true,\n"
            "            \"note\": \"x\"\n        },\n        \"Trial\": {\n"
            "            \"display\": \"Trial B  relapse\",\n"
            "            \"withUploaded\": true\n        }\n    },\n    \"after\": [\n"
            "        2.5\n    ]\n}");
}

TEST_F(LabelCohortTest, AKnownCohortKeepsItsPlaceAndLosesItsOldMembers) {
  // The entry is replaced as a whole, so "note" disappears, while its position stays. Non-ASCII
  // text is written as escapes: U+1F9EC lies beyond 16 bits and becomes a surrogate pair.
  // Subtracting 0x10000 leaves 0xF9EC, whose upper bits 0x3E give d83e and whose lower ten bits
  // 0x1EC give ddec.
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
  // The byte 0xE9 alone is not valid UTF-8. The log represents it as the lone surrogate dce9,
  // which is 0xDC00 plus the byte, so the program has to make the same conversion to find the
  // existing entry. The file name on disk keeps the raw byte, and the printed warning shows it as
  // \xe9.
  ProgramRun r = run("Caf\xe9 study");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("out/Caf\xe9_classified_samples.tsv")));
  // The name is found under its escape, as the log holds it.
  EXPECT_NE(r.out.find("\nwarning: the cohort 'Caf\\xe9' is already recorded in the dataset log "
                       "as 'Caf\\xe9 old'; this run replaces its table and its entry, and whether "
                       "its input matrix differs is not known"),
            std::string::npos)
      << r.out;
  std::string expected = kPythonLog;
  const std::string old_display = "Caf\\udce9 old";
  // The search text includes " old", so it matches the display value and not the key, which has
  // the same beginning. Everything else in the log must come back unchanged, so this one
  // replacement gives the whole expected text.
  expected.replace(expected.find(old_display), old_display.size(), "Caf\\udce9 study");
  EXPECT_EQ(read("log.json"), expected);
}

// Read as Python reads them: a number beyond a double's range is infinite.
TEST_F(LabelCohortTest, NumbersOutsideADoublesRangeComeBackAsPythonWritesThem) {
  // The third number errs in the other direction: 1e-999 is too small for a double, underflows to
  // zero and is written as 0.0.
  write("log.json", "{\"uploaded\": {}, \"x\": [1e999, -1E999, 1e-999]}");
  ASSERT_EQ(run("C").exit_status, 0);
  EXPECT_EQ(read("log.json"),
            "{\n    \"uploaded\": {\n        \"C\": {\n            \"display\": \"C\",\n"
            "            \"withUploaded\": true\n        }\n    },\n    \"x\": [\n"
            "        Infinity,\n        -Infinity,\n        0.0\n    ]\n}");
}

TEST_F(LabelCohortTest, CohortNameAndOutputPathEdges) {
  // The cohort name is the text before the first space, so a leading space gives an empty name.
  // That is accepted: the table is called "_classified_samples.tsv" and the log gets an entry with
  // an empty key.
  ASSERT_EQ(run(" leading space").exit_status, 0);
  EXPECT_TRUE(fs::exists(path("out/_classified_samples.tsv")));
  EXPECT_NE(read("log.json").find("        \"\": {\n            \"display\": \" leading space\""),
            std::string::npos);

  ASSERT_EQ(run("Slash", path("out") + "/").exit_status, 0);
  EXPECT_TRUE(fs::exists(path("out/Slash_classified_samples.tsv")));

  // The output path is printed as given, not made absolute, and the file lands in the working
  // folder that run sets.
  ProgramRun here = run("Here", ".");
  ASSERT_EQ(here.exit_status, 0);
  EXPECT_TRUE(here.out.starts_with(first_message("./Here_classified_samples.tsv")));
  EXPECT_TRUE(fs::exists(path("Here_classified_samples.tsv")));

  // Only the first word names the cohort, so a "2" after a space is no part of it.
  ASSERT_EQ(run("Batch 2").exit_status, 0);
  EXPECT_TRUE(fs::exists(path("out/Batch_classified_samples.tsv")));

  // Only a space ends the name. The tab is part of the first word and ends up in the file name.
  ProgramRun tab = run("Tab\tname more");
  ASSERT_EQ(tab.exit_status, 0);
  EXPECT_TRUE(fs::exists(path("out/Tab\tname_classified_samples.tsv")));

  // The provenance record's name, the longest the run writes, is 255 bytes, the limit; its
  // temporary name must fit as well. A byte more is refused before anything is written.
  const std::string long_name(220, 'L');
  ProgramRun long_run = run(long_name + " study");
  ASSERT_EQ(long_run.exit_status, 0) << long_run.err;
  EXPECT_TRUE(fs::exists(path("out/" + long_name + "_classified_samples.tsv")));
  EXPECT_TRUE(fs::exists(path("out/" + long_name + "_classified_samples.provenance.json")));
  ProgramRun too_long = run(long_name + "L study");
  EXPECT_EQ(too_long.exit_status, 1);
  EXPECT_EQ(too_long.out, "");
  EXPECT_EQ(too_long.err, "label_cohort: the cohort name '" + std::string(60, 'L') +
                              "...' is too long: the file '" + std::string(60, 'L') +
                              "...' would have a name of 256 bytes, where the output folder "
                              "allows 255\n");
}

TEST_F(LabelCohortTest, AMatrixWithoutSamplesGivesAHeaderOnlyTable) {
  // No samples at all is a success with a warning, and the cohort is still recorded. This differs
  // from a matrix that has samples but no usable state, which ends the run as having nothing to
  // classify.
  write("matrix.tsv", format_tsv(MatrixBuilder{}.build()));
  ProgramRun r = run("Empty");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read("out/Empty_classified_samples.tsv"),
            "sample\tC1\tC2\tC3\tC4\tC5\tConfidence\tPredictedCluster\n");
  EXPECT_NE(r.out.find("Classifying 0 samples...\nDone!\nEmpty table"), std::string::npos);
  EXPECT_TRUE(r.out.starts_with(first_message(path("out") + "/Empty_classified_samples.tsv") +
                                "warning: " + in_quotes(path("matrix.tsv")) +
                                ": the matrix holds no samples, so the classified table is "
                                "empty\nLoading neural networks"))
      << r.out;
  EXPECT_NE(read("log.json").find("\"Empty\""), std::string::npos);
}

// Classified alike, but the view generator reads matrices features by samples: said at upload.
TEST_F(LabelCohortTest, TheMatrixMayBeGivenSamplesByFeatures) {
  // The first run is the control: the same states stored features by samples must draw no warning.
  // After the transpose the two tables must be equal byte for byte, so the orientation changes
  // what is said but not what is computed.
  ProgramRun a = run("A");
  ASSERT_EQ(a.exit_status, 0);
  EXPECT_EQ(a.out.find("warning:"), std::string::npos) << a.out;
  LabelledTable matrix =
      parse_tsv(read_file(path("matrix.tsv")), {.source_name = path("matrix.tsv")});
  write("matrix.tsv", format_tsv(transpose(matrix)));
  ProgramRun b = run("B");
  ASSERT_EQ(b.exit_status, 0);
  EXPECT_EQ(read("out/A_classified_samples.tsv"), read("out/B_classified_samples.tsv"));
  EXPECT_TRUE(b.out.starts_with(first_message(path("out") + "/B_classified_samples.tsv") +
                                "warning: " + in_quotes(path("matrix.tsv")) +
                                ": the matrix is stored samples by features (no row is labelled "
                                "MYD88); build_views reads a cohort's matrix features by samples, "
                                "so it cannot show this cohort until the matrix is stored "
                                "transposed\nLoading neural networks"))
      << b.out;
}

// Every feature row needs a q-value in the views: those the resources lack are named at upload,
// in either orientation, and past 40 counted.
TEST_F(LabelCohortTest, FeaturesWithoutAQValueAreNamedAtUpload) {
  const std::string q_table = "'" + kDemoResources + "/files/data/fisher_exact.tsv'";
  // The three states give the sample a non-zero cell, a copy-number event and a structural
  // variant, which keeps the other warnings away. The message on q-values is then the one warning
  // between the first message and the loading of the networks, as starts_with demands.
  write("matrix.tsv",
        format_tsv(MatrixBuilder{
            {"s1"}, {{"TP53", {1}}, {"X17P.DEL", {1}}, {"SV.MYC", {1}}}, {"Purity", "MYC"}}
                       .build()));
  ProgramRun two = run("Two");
  ASSERT_EQ(two.exit_status, 0) << two.err;
  EXPECT_TRUE(two.out.starts_with(first_message(path("out") + "/Two_classified_samples.tsv") +
                                  "warning: " + in_quotes(path("matrix.tsv")) +
                                  ": 2 feature labels of the matrix have no row in the q-value "
                                  "table " +
                                  q_table +
                                  ", so build_views cannot show this cohort: 'Purity', 'MYC'\n"
                                  "Loading neural networks"))
      << two.out;

  // With 45 unknown labels, F0 to F39 are named and the remaining 5 are counted. This matrix is
  // stored transposed, so the orientation warning is printed as well, and the text is searched for
  // instead of being required at the start.
  MatrixBuilder many{{"s1"}, {{"TP53", {1}}, {"X17P.DEL", {1}}, {"SV.MYC", {1}}}, {}};
  std::string named;
  for (int i = 0; i < 45; ++i) {
    many.extra_features.push_back(std::string("F").append(std::to_string(i)));
    if (i < 40) named += (i > 0 ? ", '" : "'") + many.extra_features.back() + "'";
  }
  write("matrix.tsv", format_tsv(transpose(many.build())));
  ProgramRun lots = run("Lots");
  ASSERT_EQ(lots.exit_status, 0) << lots.err;
  EXPECT_NE(lots.out.find("\nwarning: " + in_quotes(path("matrix.tsv")) +
                          ": 45 feature labels of the matrix have no row in the q-value table " +
                          q_table + ", so build_views cannot show this cohort: " + named +
                          " and 5 more\nLoading neural networks"),
            std::string::npos)
      << lots.out;
}

// One row of the table of odd matrices. The name becomes the test's name, so it must be unique and
// limited to letters, digits and underscores. The warnings are listed in the order in which the
// program prints them, without the prefix that the test adds.
struct OddStatesCase {
  const char* name;
  std::map<std::string, std::vector<double>> states;  // over the samples s1, s2, s3
  bool all_fractions;  // every required cell but three 0.37, 0.9 or 0.5 in place of the states
  std::vector<std::string> warnings;  // after "warning: '{matrix}': "
};

class OddStatesTest : public LabelCohortTest, public testing::WithParamInterface<OddStatesCase> {};

// The cohort is still classified, cells truncated as always; the log gets one line per kind.
TEST_P(OddStatesTest, AreWarnedAboutAndTheCohortIsStillClassified) {
  MatrixBuilder builder{{"s1", "s2", "s3"}, GetParam().states, {}};
  if (GetParam().all_fractions) {
    // The fractions go in first and the three whole-number rows then overwrite theirs. That leaves
    // 155 of the 158 labels fractional, and over three samples this gives the 465 cells of 474 in
    // the expected warning. The whole rows also give each sample a state that survives truncation.
    for (const std::string& label : required_labels()) builder.states[label] = {0.37, 0.9, 0.5};
    builder.states["TP53"] = {1, 1, 1};
    builder.states["X17P.DEL"] = {1, 1, 1};
    builder.states["SV.MYC"] = {1, 1, 1};
  }
  write("matrix.tsv", format_tsv(builder.build()));
  ProgramRun r = run("Odd");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string table_path = path("out") + "/Odd_classified_samples.tsv";
  std::string expected = first_message(table_path);
  // The expected text runs from the first message through the listed warnings straight to the
  // loading of the networks. An extra, missing or reordered warning therefore fails the case, and
  // an empty list demands silence.
  for (const std::string& line : GetParam().warnings) {
    expected += "warning: " + in_quotes(path("matrix.tsv")) + ": " + line + "\n";
  }
  EXPECT_TRUE(r.out.starts_with(expected + "Loading neural networks from path: ")) << r.out;
  EXPECT_EQ(parse_tsv(read_file(table_path), {.source_name = table_path}).rows(), 3u);
}

// In the sparse case 4 of the 7 non-zero cells are fractions, which is more than half. All of s1's
// states, 0.31, 0.44 and 0.05, truncate to 0, so that sample is also named as having nothing to
// read. In the case with sevens, three 7s and the -1 of CD70 make the 4 other cells, while the -1
// of X17P.DEL is counted apart as copy number.
INSTANTIATE_TEST_SUITE_P(
    Cases, OddStatesTest,
    testing::Values(
        OddStatesCase{"AlterationStatesOnly",
                      {{"X17P.DEL", {2, 1, 0}}, {"TP53", {1, 1, 0}}, {"SV.MYC", {0, 0, 1}}},
                      false,
                      {}},
        // Most cells are fractions, but one whole state in each sample leaves something to
        // classify.
        OddStatesCase{"AlleleFractions",
                      {},
                      true,
                      {"465 cells of 474 that the classification counts are not whole numbers "
                       "and are truncated toward zero, the first at row 'SV.BCL6', column 's1' "
                       "(0.37)",
                       "this does not look like an alteration matrix (most cells that are not 0 "
                       "are fractions)"}},
        // Zeros do not hide the fractions: they are judged among the cells that are not 0.
        OddStatesCase{"SparseAlleleFractions",
                      {{"TP53", {0.31, 1, 0}},
                       {"X17P.DEL", {0.44, 0, 1}},
                       {"SV.MYC", {0, 0.2, 1}},
                       {"KMT2D", {0.05, 0, 0}}},
                      false,
                      {"4 cells of 474 that the classification counts are not whole numbers and "
                       "are truncated toward zero, the first at row 'TP53', column 's1' (0.31)",
                       "this does not look like an alteration matrix (most cells that are not 0 "
                       "are fractions)",
                       "1 of 3 samples has no non-zero cell under the 158 labels that the "
                       "classification reads ('s1'): their calls reflect the networks alone"}},
        OddStatesCase{"CopyNumberThree",
                      {{"X9P21.3.DEL", {0, 3, 0}}, {"SV.BCL6", {1, 1, 1}}},
                      false,
                      {"1 copy-number cell holds a state outside 0 to 2, the first at row "
                       "'X9P21.3.DEL', column 's2' (3)"}},
        OddStatesCase{"SevensAndMinusOnes",
                      {{"TP53", {7, 7, 7}},
                       {"CD70", {-1, 0, 0}},
                       {"X17P.DEL", {0, 0, -1}},
                       {"SV.MYC", {1, 0, 0}}},
                      false,
                      {"1 copy-number cell holds a state outside 0 to 2, the first at row "
                       "'X17P.DEL', column 's3' (-1)",
                       "4 other cells hold a state outside 0 to 1 (mutations and structural "
                       "variants), the first at row 'CD70', column 's1' (-1)"}},
        // A mutation-only cohort: the copy-number and structural-variant features read 0.
        OddStatesCase{"MutationsOnly",
                      {{"TP53", {1, 0, 1}}, {"CD70", {0, 1, 1}}},
                      false,
                      {"every copy number label that the classification reads is 0 in every "
                       "sample: 9 of the 21 reduced features read them, and a cohort not "
                       "profiled for copy number data gets biased calls",
                       "every structural variant label that the classification reads is 0 in "
                       "every sample: 3 of the 21 reduced features read them, and a cohort not "
                       "profiled for structural variant data gets biased calls"}}),
    [](const testing::TestParamInfo<OddStatesCase>& info) { return info.param.name; });

TEST_F(LabelCohortTest, TheProvenanceRecordNamesTheMatrixTheNetworksAndTheRun) {
  // Two samples under 158 labels give the 316 counted cells. The 0.5 is a fraction that leaves s1
  // without a usable state, and the 7 is out of range for a mutation. With neither copy-number nor
  // structural-variant states, this one row triggers all five warnings checked below.
  write("matrix.tsv", format_tsv(MatrixBuilder{{"s1", "s2"}, {{"TP53", {0.5, 7}}}, {}}.build()));
  // The clock is read on both sides of the run, so the recorded time can be checked against a
  // window instead of an exact value. Whole seconds on both sides make the inclusive bounds right.
  const std::time_t before = std::time(nullptr);
  ProgramRun r = run("Trial B");
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const Json record = read_json_file(path("out/Trial_classified_samples.provenance.json"));

  std::vector<std::string> keys;
  // The keys are compared as a list, so a member that is added, dropped or moved fails the test.
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"program", "version", "run_time_utc", "cohort", "table",
                                            "samples", "input_matrix", "networks", "demo_networks",
                                            "missing_data_types", "warnings", "cell_states"}));
  EXPECT_EQ(record.at("program"), "label_cohort");
  EXPECT_EQ(record.at("version"), version_text());
  EXPECT_EQ(record.at("cohort"), "Trial B");
  EXPECT_EQ(record.at("table"), "Trial_classified_samples.tsv");
  EXPECT_EQ(record.at("samples"), 2);

  std::tm parts{};
  const std::string when = record.at("run_time_utc");
  ASSERT_NE(::strptime(when.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts), nullptr) << when;
  // The recorded time is in UTC, so it is converted with timegm; mktime would apply the local time
  // zone and shift the result out of the window on machines set to another zone.
  EXPECT_LE(before, ::timegm(&parts));
  EXPECT_LE(::timegm(&parts), after);

  const std::string matrix = read("matrix.tsv");
  EXPECT_EQ(record.at("input_matrix"), Json({{"path", path("matrix.tsv")},
                                             {"size", matrix.size()},
                                             {"sha256", sha256_hex(matrix)}}));

  // The files in averaging order, each with its digest; the ensemble's digest is over those.
  const std::string models = kDemoResources + kModelPattern.substr(0, kModelPattern.size() - 1);
  std::vector<std::string> names = list_visible_entries(models);
  std::sort(names.begin(), names.end());
  const Json& networks = record.at("networks");
  EXPECT_EQ(networks.at("count"), 20);
  ASSERT_EQ(networks.at("files").size(), 20u);
  std::string digests;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Sha256Digest digest = sha256(read_file(models + names[i]));
    // The ensemble digest is taken over the raw bytes of the file digests, not over their
    // hexadecimal text, joined in the sorted order of the names. A renamed file that changes the
    // order thus changes the ensemble digest even if no network did.
    digests.append(digest.begin(), digest.end());
    EXPECT_EQ(networks.at("files")[i], Json({{"name", names[i]}, {"sha256", to_hex(digest)}}));
  }
  const std::string ensemble = networks.at("ensemble_sha256");
  EXPECT_EQ(ensemble, sha256_hex(digests));
  EXPECT_NE(r.out.find("\nloaded 20 networks (ensemble sha256 " + ensemble + ")\n"),
            std::string::npos);

  // The demo resources carry the marker of demo networks.
  EXPECT_EQ(record.at("demo_networks"), true);
  EXPECT_EQ(record.at("missing_data_types"), Json({"copy number", "structural variant"}));
  // Every warning as printed, in order.
  const std::string source = in_quotes(path("matrix.tsv")) + ": ";
  const Json warnings = {
      source +
          "1 cell of 316 that the classification counts are not whole numbers and are "
          "truncated toward zero, the first at row 'TP53', column 's1' (0.5)",
      source +
          "1 other cell holds a state outside 0 to 1 (mutations and structural variants), "
          "the first at row 'TP53', column 's2' (7)",
      source +
          "1 of 2 samples has no non-zero cell under the 158 labels that the classification "
          "reads ('s1'): their calls reflect the networks alone",
      source +
          "every copy number label that the classification reads is 0 in every sample: 9 of "
          "the 21 reduced features read them, and a cohort not profiled for copy number data "
          "gets biased calls",
      source +
          "every structural variant label that the classification reads is 0 in every "
          "sample: 3 of the 21 reduced features read them, and a cohort not profiled for "
          "structural variant data gets biased calls"};
  EXPECT_EQ(record.at("warnings"), warnings);
  std::string printed;
  // The record holds the warnings without their prefix. Rebuilding the printed lines from it shows
  // that the record and the output agree in wording and order, with nothing between the last
  // warning and the loading of the networks.
  for (const Json& warning : warnings) printed += "warning: " + warning.get<std::string>() + "\n";
  EXPECT_NE(r.out.find(printed + "Loading neural networks"), std::string::npos) << r.out;

  // One of the two non-zero cells is a fraction. Half is not most, so mostly_fractions stays false
  // and the warning about allele fractions is absent above.
  EXPECT_EQ(record.at("cell_states"), Json({{"cells_counted", 316},
                                            {"not_whole_numbers", 1},
                                            {"copy_number_outside_0_to_2", 0},
                                            {"others_outside_0_to_1", 1},
                                            {"mostly_fractions", false}}));
}

// 32-bit sums depend on the order of their terms; the networks are taken in the byte order of
// their names, so neither the file system nor the order in which the files were made matters.
TEST_F(LabelCohortTest, TheSameNetworksGiveTheSameTableOnEveryFileSystemInEveryOrder) {
  const std::string models = kModelPattern.substr(0, kModelPattern.size() - 1);
  std::vector<std::string> names = list_visible_entries(kDemoResources + models);
  std::sort(names.begin(), names.end());
  // A second place on a memory file system, where directory entries may be listed in a different
  // order than on disk. It borrows the name of the test's scratch folder and lies outside it, so
  // it has to be removed separately at the end.
  const fs::path memory = fs::path("/dev/shm") / root_.filename();
  ASSERT_TRUE(fs::is_directory("/dev/shm"));
  write("matrix.tsv",
        read_file(std::string(QUORVI_SOURCE_DIR) + "/demo/user_data/files/gsms/DEMO.tsv"));
  ASSERT_EQ(run("Demo").exit_status, 0);
  const std::string reference = read("out/Demo_classified_samples.tsv");
  // Two file systems times two creation orders make four runs. Each overwrites the table of the
  // previous one, so the comparison with the reference is made inside the loop. The reference
  // comes from the original resources and is read before the first copy is made.
  for (const fs::path& base : {root_, memory}) {
    for (bool reversed : {false, true}) {
      const std::string resources = (base / (reversed ? "reversed" : "forward")).string();
      fs::create_directories(resources + models);
      std::vector<std::string> order = names;
      if (reversed) std::reverse(order.begin(), order.end());
      // Only the entries of the model folder are copied. The marker of the demo networks stays
      // behind, which is why the record is expected to say false.
      for (const std::string& name : order) {
        fs::copy_file(kDemoResources + models + name, resources + models + name);
      }
      ProgramRun r = run("Copy", "", resources);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(read("out/Copy_classified_samples.tsv"), reference) << resources;
      // Without the marker the networks are not taken for demo networks.
      EXPECT_EQ(
          read_json_file(path("out/Copy_classified_samples.provenance.json")).at("demo_networks"),
          false);
    }
  }
  fs::remove_all(memory);
}

// A re-used first word replaces the earlier cohort's table and entry: said aloud, with whether
// the matrix differs from the one its provenance record names.
TEST_F(LabelCohortTest, AReusedCohortNameIsSaidAloud) {
  ASSERT_EQ(run("Smith 2020 discovery").exit_status, 0);
  const std::string record = path("out/Smith_classified_samples.provenance.json");
  const std::string head =
      "warning: the cohort 'Smith' is already recorded in the dataset log as "
      "'Smith 2020 discovery'; this run replaces its table and its entry, and ";
  // The digest is taken before the matrix is overwritten further down, because the later message
  // has to name the recorded digest beside the new one.
  const std::string digest = sha256_hex(read("matrix.tsv"));
  // Returns the first warning line without its newline, or an empty text if there is none. The
  // matrices in this test draw no other warning, so that line is the one about the re-used name.
  auto warning_of = [](const std::string& out) {
    const std::size_t start = out.find("warning: ");
    return start == std::string::npos ? "" : out.substr(start, out.find('\n', start) - start);
  };

  ProgramRun same = run("Smith 2020 discovery");
  ASSERT_EQ(same.exit_status, 0) << same.err;
  EXPECT_EQ(warning_of(same.out), head + "its input matrix is the same (sha256 " + digest + ")");

  write(
      "matrix.tsv",
      format_tsv(
          MatrixBuilder{{"t1"}, {{"TP53", {1}}, {"X17P.DEL", {1}}, {"SV.MYC", {1}}}, {}}.build()));
  ProgramRun differs = run("Smith 2023 validation");
  ASSERT_EQ(differs.exit_status, 0) << differs.err;
  EXPECT_EQ(warning_of(differs.out), head + "its input matrix differs: sha256 " + digest +
                                         " recorded in '" + record + "', " +
                                         sha256_hex(read("matrix.tsv")) + " for this input");
  // The record stores warnings without the "warning: " prefix, which is 9 characters long. By now
  // the run has replaced the record that it compared itself with, so this reads the new one at the
  // same path.
  EXPECT_EQ(read_json_file(record).at("warnings")[0], warning_of(differs.out).substr(9));

  // Without the record the log still knows the cohort but not which matrix it came from, so the
  // run can only say that the difference is unknown. The display name quoted is now the one from
  // 2023, because the previous run replaced the entry.
  fs::remove(record);
  ProgramRun unknown = run("Smith");
  ASSERT_EQ(unknown.exit_status, 0) << unknown.err;
  EXPECT_EQ(warning_of(unknown.out),
            "warning: the cohort 'Smith' is already recorded in the dataset log as 'Smith 2023 "
            "validation'; this run replaces its table and its entry, and whether its input matrix "
            "differs is not known: there is no readable provenance record '" +
                record + "'");
  EXPECT_NE(read("log.json").find("\"display\": \"Smith\""), std::string::npos);
}

// A copied network would be averaged twice; the run goes on, saying so.
TEST_F(LabelCohortTest, ACopiedNetworkIsNamedWithItsOriginal) {
  const std::string models = kModelPattern.substr(0, kModelPattern.size() - 1);
  const std::string resources = path("res");
  fs::create_directories(resources + models);
  for (const char* name : {"demo_net_01.pt", "demo_net_02.pt"}) {
    fs::copy_file(kDemoResources + models + name, resources + models + name);
  }
  // The copy's name sorts before the original's, since a space precedes a dot in byte order, and
  // the message names the pair in that order. The folder then holds 3 files for 2 distinct
  // networks, and the count printed is that of the files.
  fs::copy_file(kDemoResources + models + "demo_net_01.pt",
                resources + models + "demo_net_01 copy.pt");
  ProgramRun r = run("Copied", "", resources);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string warning = "the model folder '" + resources + models +
                              "' holds the same network twice: 'demo_net_01 copy.pt' and "
                              "'demo_net_01.pt' have the same SHA-256, so the network is averaged "
                              "twice";
  // The duplicate can only be noticed once the files have been read, so this warning follows the
  // loading message, unlike those on the matrix, which come before it.
  EXPECT_NE(with_digests_hidden(r.out).find("\nloaded 3 networks (ensemble sha256 <digest>)\n"
                                            "warning: " +
                                            warning + "\nClassifying 3 samples...\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_json_file(path("out/Copied_classified_samples.provenance.json")).at("warnings"),
            Json({warning}));
}

// The demo cohort's table, in every vector form this processor runs, must be the committed one
// byte for byte. After a deliberate change of the outputs, regenerate it with
//   QUORVI_UPDATE_EXPECTED=1 ctest --test-dir build -R ClassifiesTheDemoCohortAsExpected
class LabelCohortForms : public LabelCohortTest, public testing::WithParamInterface<VectorForm> {};

TEST_P(LabelCohortForms, ClassifiesTheDemoCohortAsExpected) {
  const VectorForm form = GetParam();
  // Forms that this machine cannot run are skipped visibly instead of passing without a check, so
  // the test report shows which ones were compared.
  if (!runs(form))
    GTEST_SKIP() << "the " << form_name(form)
                 << " form is not run: this build or processor lacks it";
  write("matrix.tsv",
        read_file(std::string(QUORVI_SOURCE_DIR) + "/demo/user_data/files/gsms/DEMO.tsv"));
  // The launch is put together here because the fixture's run has no parameter for the
  // environment, and the vector form is chosen by an environment variable.
  testing_support::Launch launch{
      kProgram,
      {path("matrix.tsv"), path("out"), "Demo", path("log.json"), kDemoResources},
      root_.string()};
  launch.env = {"QUORVI_VECTOR_FORM=" + std::string(form_name(form))};
  launch.working_folder = root_.string();
  const ProgramRun r = testing_support::launch_and_wait(launch).run;
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string expected =
      std::string(QUORVI_SOURCE_DIR) + "/tests/classifier/expected/Demo_classified_samples.tsv";
  // In update mode the expected file is rewritten before the comparison, which then compares the
  // output with itself. With several forms the last one to run leaves its table there, so a normal
  // run afterwards is what shows that the forms agree.
  if (std::getenv("QUORVI_UPDATE_EXPECTED") != nullptr)
    write_file_atomically(expected, read("out/Demo_classified_samples.tsv"));
  EXPECT_EQ(read("out/Demo_classified_samples.tsv"), read_file(expected));
}

INSTANTIATE_TEST_SUITE_P(Forms, LabelCohortForms, testing::ValuesIn(kVectorForms),
                         [](const auto& info) { return std::string(form_name(info.param)); });

// Base of the tests in which the run must end with an error. It places a table of an earlier run
// under the name of cohort C, so that a failed run can be seen to leave it alone; hence the
// failing runs mostly use that cohort.
class LabelCohortFailureTest : public LabelCohortTest {
 protected:
  // Runs, then checks the one-line diagnostic, the old table and the untouched log.
  void expect_failure(const ProgramRun& r, const std::string& error, bool table_written) {
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.err, "label_cohort: " + error + "\n");
    EXPECT_EQ(read("log.json"), kLog);
    // The table counts as written if its text is no longer the placeholder, so the two sides are
    // equal when the old text is present exactly if no table was expected.
    EXPECT_EQ(read("out/C_classified_samples.tsv") == "old table", !table_written);
    // The exact list of files also rules out a provenance record or a temporary file left behind
    // by the failed run.
    std::vector<std::string> files = outputs();
    EXPECT_EQ(files, std::vector<std::string>{"out/C_classified_samples.tsv"});
  }
  void SetUp() override {
    // The base set-up has to come first, since it creates the folder into which the old table is
    // written.
    LabelCohortTest::SetUp();
    write("out/C_classified_samples.tsv", "old table");
  }
};

TEST_F(LabelCohortFailureTest, FewerThanFiveArgumentsPrintNothing) {
  // Passes four arguments, leaving out the resources, which the fixture's run cannot do because it
  // fills in a default.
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
  // The name is the first word, "../C", which as part of a path would lead out of the output
  // folder. Nothing on stdout shows that the refusal comes before the message about where
  // predictions will be written.
  ProgramRun r = run("../C x");
  EXPECT_EQ(r.out, "");
  expect_failure(r, "the cohort name '../C' contains '/'; it must be a single file name", false);
}

// The view generator reads "Batch2" as the second copy of "Batch", so such a name would show
// another cohort: refused before anything is printed.
TEST_F(LabelCohortFailureTest, ACohortNameEndingInTwoIsRefusedBeforeAnythingIsPrinted) {
  // Each entry holds the display text, the cohort name taken from it and the name left after
  // dropping the final 2. Only one digit is dropped, so "22" would be read as a copy of "2". The
  // first entry spells out std::tuple, from which the type of the other two is deduced.
  for (const auto& [display, name, loaded] : {std::tuple{"Batch2 relapse", "Batch2", "Batch"},
                                              {"Batch_2", "Batch_2", "Batch_"},
                                              {"22", "22", "2"}}) {
    ProgramRun r = run(display);
    EXPECT_EQ(r.out, "");
    expect_failure(r,
                   std::string("the cohort name '") + name +
                       "' ends in \"2\": the view generator reads '" + name +
                       "' as the second copy of '" + loaded +
                       "'; use a first word that does not end in \"2\", such as '" + name + "b'",
                   false);
  }
}

TEST_F(LabelCohortFailureTest, MatrixProblemsEndTheRunAfterTheFirstMessage) {
  const std::string first = first_message(path("out") + "/C_classified_samples.tsv");
  // The stages share one scratch folder, and each replaces the matrix before its run. All of them
  // must print the first message and nothing more, which means that the matrix is read and judged
  // before the loading of the networks is announced.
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
                     ": the alteration matrix lacks 1 label: TP53 (for TP53_biallelic)",
                 false);

  // Nothing to classify: every call would be the networks' answer to an empty profile.
  write("matrix.tsv", format_tsv(MatrixBuilder{{"s1", "s2"}, {}, {}}.build()));
  ProgramRun zeros = run("C");
  EXPECT_EQ(zeros.out, first);
  const std::string nothing =
      ": nothing to classify: not one of the 316 cells under the 158 labels that the "
      "classification reads is non-zero once truncated toward zero, so every call would reflect "
      "the networks alone";
  expect_failure(zeros, in_quotes(path("matrix.tsv")) + nothing, false);

  // The states 0.4, 0.12 and 0.9 all truncate to 0, so the outcome is the same as for an empty
  // matrix. The message adds a hint because 3 cells were not 0 as read. The higher 0.9 shows that
  // values are truncated, not rounded.
  MatrixBuilder fractions{{"s1", "s2"}, {{"TP53", {0.4, 0}}, {"X9P21.3.DEL", {0.12, 0.9}}}, {}};
  write("matrix.tsv", format_tsv(fractions.build()));
  ProgramRun truncated = run("C");
  EXPECT_EQ(truncated.out, first);
  expect_failure(truncated,
                 in_quotes(path("matrix.tsv")) + nothing +
                     "; the 3 cells that are not 0 as read are fractions, which look like allele "
                     "fractions or probabilities, not alteration states",
                 false);

  LabelledTable matrix = MatrixBuilder{{"s1"}, {}, {"EXTRA"}}.build();
  // The extra feature is the last row of the matrix. The classification does not use it, yet its
  // bad cell ends the run, because cells are checked whether or not a reduced feature reads them.
  matrix.set_text(matrix.rows() - 1, 0, "NaN");
  write("matrix.tsv", format_tsv(matrix));
  ProgramRun not_a_number = run("C");
  EXPECT_EQ(not_a_number.out, first);
  expect_failure(not_a_number,
                 in_quotes(path("matrix.tsv")) +
                     ", row 'EXTRA', column 's1': the missing-value marker 'NaN' where a number "
                     "is required",
                 false);
}

TEST_F(LabelCohortFailureTest, NoNetworksEndTheRunAfterItsMessage) {
  // The resources folder exists but has no model folder in it. The run announces where it looks,
  // says that nothing was loaded and stops before classifying. On stderr just the number of lines
  // is checked, not the wording.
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
  // The missing folder is noticed when the table is to be written, after classification has
  // finished, as the "Done!" shows. The log is updated after the table, so a failure at this point
  // leaves no entry for a table that does not exist.
  ProgramRun r = run("C", path("absent"));
  EXPECT_NE(r.out.find("Done!\n"), std::string::npos);
  expect_failure(r,
                 "cannot create a file in the folder of '" + path("absent") +
                     "/C_classified_samples.tsv': No such file or directory",
                 false);
}

struct LogCase {
  std::string log;
  std::string error;  // after "label_cohort: ", with {log} for the log's path
};

class BadLogTest : public LabelCohortFailureTest, public testing::WithParamInterface<LogCase> {};

// The reverse of a missing output folder: the table is written and printed before the faulty log
// ends the run. The positions in the messages count from 1: the first log has 14 characters, so
// its end is column 15. The last log has a NUL as its 17th character, and its explicit length of
// 25 keeps the text after the NUL from being cut off.
TEST_P(BadLogTest, TheTableIsWrittenAndTheLogStaysByteForByte) {
  write("log.json", GetParam().log);
  ProgramRun r = run("C");
  EXPECT_NE(r.exit_status, 0);
  std::string error = GetParam().error;
  // Every expected error contains the placeholder once; it is 5 characters long and gives way to
  // the log's real path, which is known only at run time.
  error.replace(error.find("{log}"), 5, path("log.json"));
  EXPECT_EQ(r.err, "label_cohort: " + error + "\n");
  EXPECT_EQ(read("log.json"), GetParam().log);
  EXPECT_NE(read("out/C_classified_samples.tsv"), "old table");
  EXPECT_NE(r.out.find("PredictedCluster"), std::string::npos);
}

// A position in the text names the file bare, as editors read it; a fault of the whole log names it
// in quotes, as every reader's messages do.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLogTest,
    testing::Values(LogCase{"{\"uploaded\": {",
                            "{log}:1:15: invalid JSON: syntax error while parsing object key - "
                            "unexpected end of input; expected string literal"},
                    LogCase{"[1, 2]", "'{log}': the dataset log is not a JSON object"},
                    LogCase{"{\"other\": {}}", "'{log}': the dataset log has no member 'uploaded'"},
                    LogCase{"{\"uploaded\": []}",
                            "'{log}': member 'uploaded' of the dataset log is not a JSON object"},
                    // Nothing may follow the value, not even after a NUL byte.
                    LogCase{std::string("{\"uploaded\": {}}\0{\"x\": 1}", 25),
                            "{log}:1:17: invalid JSON: syntax error while parsing value - invalid "
                            "literal; last read: '\\x00'; expected end of input"}),
    [](const auto& info) { return testing_support::case_name(info.param.error); });

TEST_F(LabelCohortFailureTest, AMissingOrReadOnlyLogIsNeverReplaced) {
  fs::remove(path("log.json"));
  // A missing log is an error, not a reason to start a new one. A log created here would hold just
  // this cohort and look complete.
  ProgramRun missing = run("C");
  EXPECT_EQ(missing.err,
            "label_cohort: cannot open '" + path("log.json") + "': No such file or directory\n");
  EXPECT_FALSE(fs::exists(path("log.json")));

  write("log.json", kLog);
  ::chmod(path("log.json").c_str(), 0444);
  // Replacing a file by renaming another over it needs permission on the folder, not on the file.
  // The expected refusal therefore holds the program to the log's own mode, even though the folder
  // is writable.
  ProgramRun read_only = run("C");
  EXPECT_NE(read_only.exit_status, 0);
  EXPECT_EQ(read_only.err,
            "label_cohort: cannot write '" + path("log.json") + "': Permission denied\n");
  EXPECT_EQ(read("log.json"), kLog);
  // The table and its provenance record are already in place when the log is refused, and they
  // stay. The exact list shows that no temporary file remains beside the log or the table.
  EXPECT_EQ(outputs(), (std::vector<std::string>{"out/C_classified_samples.provenance.json",
                                                 "out/C_classified_samples.tsv"}));
}

}  // namespace
}  // namespace quorvi
